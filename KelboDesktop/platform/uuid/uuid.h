// Random identifiers as the program writes them: request ids, client ids, the
// sign-in verifier and session ids. Sixteen bytes from the kernel's random
// source (version 4, RFC 9562 variant), written as upper-case text: the
// canonical 36-character 8-4-4-4-12 form, or the 32 digits alone. Parsing is
// strict: exactly 8-4-4-4-12 hexadecimal digits in either letter case, no
// braces, no prefix, no blanks. A plain value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
 public:
  using Bytes = std::array<uint8_t, 16>;

  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // A fresh random identifier. Throws std::system_error when the kernel
  // gives no random bytes.
  static UUID random();
  // The identifier written by `text` in the 8-4-4-4-12 form; none for any
  // other text.
  static std::optional<UUID> parse(std::string_view text);
  static bool isCanonicalText(std::string_view text) { return parse(text).has_value(); }

  const Bytes& bytes() const { return bytes_; }
  // "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0"
  std::string uppercaseText() const;
  // "0F1E2D3C4B5A49788695A4B3C2D1E0F0"
  std::string uppercaseDigits() const;

  bool operator==(const UUID&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace platform

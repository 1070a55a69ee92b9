// SHA-256 over OpenSSL's EVP interface, streamed, with results as lowercase
// hexadecimal text (64 characters), the form every content identity takes.
// A failure inside OpenSSL (in practice only running out of memory) throws
// std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace support::sha256 {

// Incremental hashing; not thread-safe, one per stream.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The hash text of everything given so far; the hasher is reset afterwards.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The hash text of `bytes`.
std::string hex(std::string_view bytes);

// True when `text` is exactly 64 lowercase hexadecimal digits.
bool is_hash_text(std::string_view text);

}  // namespace support::sha256

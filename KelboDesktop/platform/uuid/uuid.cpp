/*
 * Makes, reads and writes 16-byte identifiers. Random bytes come from the kernel and are then
 * stamped with version and variant; text is handled half a byte at a time, high half first.
 */
#include "platform/uuid/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
// Where the hyphens stand in the 36-character form.
constexpr bool isHyphenPosition(size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void fillRandom(UUID::Bytes& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so each round
    // requests only what is still unfilled.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(got);
  }
}

std::string hexText(const UUID::Bytes& bytes, bool hyphens) {
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // These are byte indexes: four bytes make eight digits, so the first hyphen lands at character
    // 8, as isHyphenPosition expects.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

UUID UUID::random() {
  Bytes bytes;
  fillRandom(bytes);
  // Only the high bits change: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  size_t nibble = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = digitValue(text[i]);
    if (value < 0) return std::nullopt;
    // Digit 5 fills the low half of byte 2. Four of the 36 positions are hyphens, so at most 32
    // digits arrive and the index stays below 16.
    bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] | (value << (nibble % 2 ? 0 : 4)));
    ++nibble;
  }
  return UUID(bytes);
}

std::string UUID::uppercaseText() const { return hexText(bytes_, true); }

std::string UUID::uppercaseDigits() const { return hexText(bytes_, false); }

}  // namespace platform

// Pieces shared by the JSON reader, records and writers; not for use outside
// engine/support/json*.cpp.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace support::json::detail {

// An ASCII digit; unlike std::isdigit, the same in every locale.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number token as the sorted writer and equality see it: non-negative
// integers that fit 64 bits, negative ones that fit 64 bits, and everything
// else as a double.
struct Number {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Float;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
};
Number classify(std::string_view token);

// The double a number token denotes: infinite when it overflows, zero (with
// the token's sign) when it is too small.
double to_double(std::string_view token);

// False for a token whose value overflows a double.
bool finite_number(std::string_view token);

// Appends format_double(d) to `out`.
void append_double(std::string& out, double d);

// Members in ascending byte order of their keys (a stable sort), each key once
// with its last value, or every member when `keep_duplicates`.
std::vector<const Member*> sorted_members(const std::vector<Member>& members,
                                          bool keep_duplicates = false);

// Length of the well-formed UTF-8 sequence that starts at p (which holds a
// byte of 0x80 or more), or 0 when it is not one.
inline int utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  auto follows = [&](int i, unsigned lo, unsigned hi) {
    return end - p > i && p[i] >= lo && p[i] <= hi;
  };
  const unsigned c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 would be overlong below A0; ED above 9F would encode a surrogate.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 would be overlong below 90; F4 above 8F would pass U+10FFFF.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The first byte in [p, end) that is a double quote, a backslash or below
// 0x20, and with kStopAtNonAscii also one of 0x80 or more; `end` when there
// is none. Eight bytes at a time: the lowest flagged byte of each test is
// exact, so the lowest of all of them is too.
template <bool kStopAtNonAscii>
inline const char* find_string_special(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t quote = w ^ (kOnes * '"');
      const uint64_t backslash = w ^ (kOnes * '\\');
      uint64_t hits = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                      ((w - kOnes * 0x20) & ~w);
      if constexpr (kStopAtNonAscii) hits |= w;
      hits &= kHighs;
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (kStopAtNonAscii && c >= 0x80)) return p;
  }
  return end;
}

}  // namespace support::json::detail

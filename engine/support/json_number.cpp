// Number tokens: their kind, their value as a double, and the overflow test
// that keeps infinities out of parsed values.
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "support/json_internal.h"

namespace support::json::detail {
namespace {

// The decimal exponent E of a token's value written as 0.d... x 10^E with a
// first digit d that is not zero; none when the value is zero. Saturates far
// beyond the range of a double, so tokens of any length are safe.
std::optional<int64_t> decimal_exponent(std::string_view t) {
  constexpr int64_t kCap = 1'000'000'000'000;
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  const size_t int_begin = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const size_t int_end = i;
  size_t frac_begin = i;
  size_t frac_end = i;
  if (i < t.size() && t[i] == '.') {
    frac_begin = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    frac_end = i;
  }
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      exponent = std::min(exponent * 10 + (t[i] - '0'), kCap);
    }
    if (negative) exponent = -exponent;
  }
  for (size_t k = int_begin; k < int_end; ++k) {
    if (t[k] != '0') return static_cast<int64_t>(int_end - k) + exponent;
  }
  for (size_t k = frac_begin; k < frac_end; ++k) {
    if (t[k] != '0') return exponent - static_cast<int64_t>(k - frac_begin);
  }
  return std::nullopt;
}

bool is_integer_form(std::string_view t) {
  return t.find_first_of(".eE") == std::string_view::npos && t != "-0";
}

}  // namespace

double to_double(std::string_view token) {
  double d = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  (void)end;
  if (ec != std::errc::result_out_of_range) return d;
  const bool negative = !token.empty() && token[0] == '-';
  const auto e = decimal_exponent(token);
  const double magnitude = e && *e > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

bool finite_number(std::string_view token) {
  // Below 10^308 every value is finite, from 10^309 up none is; only the
  // decade between needs the conversion.
  const auto e = decimal_exponent(token);
  if (!e || *e <= 308) return true;
  if (*e >= 310) return false;
  return std::isfinite(to_double(token));
}

Number classify(std::string_view token) {
  Number n;
  const char* first = token.data();
  const char* last = first + token.size();
  if (!token.empty() && is_integer_form(token)) {
    if (token[0] == '-') {
      const auto [end, ec] = std::from_chars(first, last, n.i);
      if (ec == std::errc() && end == last) {
        n.kind = Number::Kind::Signed;
        return n;
      }
    } else {
      const auto [end, ec] = std::from_chars(first, last, n.u);
      if (ec == std::errc() && end == last) {
        n.kind = Number::Kind::Unsigned;
        return n;
      }
    }
  }
  n.kind = Number::Kind::Float;
  n.d = to_double(token);
  return n;
}

}  // namespace support::json::detail

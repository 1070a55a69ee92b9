// Enums that read and write themselves as fixed strings, their raw values.
// An enum takes part by specialising RawValues with its raw values in the
// order of its cases, which must run from 0 without gaps.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace app_base {

template <typename Enum>
struct RawValues;

template <typename Enum>
constexpr std::string_view rawValue(Enum value) {
  return RawValues<Enum>::values[static_cast<size_t>(value)];
}

// None for a string that names no case; the match is exact.
template <typename Enum>
constexpr std::optional<Enum> fromRawValue(std::string_view raw) {
  const auto& values = RawValues<Enum>::values;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == raw) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace app_base

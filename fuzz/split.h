// Inputs that carry several calls: the pieces between NUL bytes, at most
// `most` of them (the last one keeps any further NULs).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelbo_fuzz {

inline std::vector<std::string_view> split_calls(std::string_view input, size_t most) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < most) {
    const size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    pieces.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  pieces.push_back(input);
  return pieces;
}

}  // namespace kelbo_fuzz

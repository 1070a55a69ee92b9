// Unsigned arithmetic that stops at the type's maximum instead of wrapping,
// for byte counts that add untrusted sizes.
#pragma once

#include <cstdint>
#include <limits>

namespace support {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace support

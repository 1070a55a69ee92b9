// The 64-bit xorshift generator (shifts 13, 7, 17) behind every random choice
// of the planner. A state is never 0: seeds 0 and 1 both become 1. The same
// seed and the same calls give the same choices.
#pragma once

#include <cstdint>

namespace companion_core {

// The seed a runtime uses when its host names none.
inline constexpr uint64_t kDefaultSeed = 239553;

inline uint64_t seed_state(uint64_t seed) { return seed <= 1 ? 1 : seed; }

// Advances `state` by one step and returns the new state.
inline uint64_t xorshift_step(uint64_t& state) {
  uint64_t x = state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  state = x;
  return x;
}

}  // namespace companion_core

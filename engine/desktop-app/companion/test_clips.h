// Small builders shared by the planner's tests.
#pragma once

#include <string>
#include <vector>

#include "desktop-app/companion/clip.h"

namespace desktop_app::companion::testing {

inline Clip loop(std::string id, std::string pose, int32_t weight = 0,
                 companion_core::sound::Sound sound = {}) {
  return Clip{std::move(id), pose, pose, "loop", weight, 1, std::move(sound)};
}

inline Clip transition(std::string id, std::string from, std::string to) {
  return Clip{std::move(id), std::move(from), std::move(to), "transition", 0, 1, {}};
}

inline companion_core::sound::Sound barking() { return {std::nullopt, "barking", {}}; }

// The catalog of two poses: loops LA (pose A, weight 5) and LB (pose B,
// weight 3), transitions T1 (A to B) and T2 (B to A).
inline std::vector<Clip> two_poses() {
  return {loop("LA", "A", 5), loop("LB", "B", 3), transition("T1", "A", "B"),
          transition("T2", "B", "A")};
}

}  // namespace desktop_app::companion::testing

// One clip as the planner and the pose graph see it: a plain value. A clip
// is identified everywhere by its index in the clip list it belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "companion-core/sound.h"

namespace companion_core {

inline constexpr std::string_view kTransition = "transition";
inline constexpr std::string_view kLoop = "loop";

struct Clip {
  // Non-empty and unique within a planner's catalog.
  std::string id;
  std::string start_pose;
  std::string end_pose;
  // "transition" (an edge of the pose graph) or "loop" (a rest at one pose).
  std::string kind;
  sound::Sound sound;
  // Selection weight; values below 1 count as 1.
  int32_t base_weight = 1;
  // Carried from the clip's descriptor; the planner does not read it.
  int32_t max_consecutive_plays = 0;

  bool is_transition() const { return kind == kTransition; }
  bool is_loop() const { return kind == kLoop; }
};

}  // namespace companion_core

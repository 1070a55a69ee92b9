// Small builders for the clip lists of the module's tests.
#pragma once

#include <string>
#include <utility>

#include "companion-core/behavior.h"
#include "companion-core/clip.h"

namespace companion_core::testing {

inline Clip transition(std::string id, std::string from, std::string to) {
  return Clip{std::move(id), std::move(from), std::move(to), "transition", {}, 1, 0};
}

inline Clip loop(std::string id, std::string pose, int32_t base_weight = 1) {
  std::string end = pose;
  return Clip{std::move(id), std::move(pose), std::move(end), "loop", {}, base_weight, 0};
}

inline Clip barking_loop(std::string id, std::string pose) {
  Clip clip = loop(std::move(id), std::move(pose));
  clip.sound.event_kind = "barking";
  return clip;
}

// A behaviour policy with a fixed wish that counts arrivals at new poses.
class FixedIntent final : public behavior::BehaviorPolicy {
 public:
  FixedIntent(bool travel, int* arrivals = nullptr) : travel_(travel), arrivals_(arrivals) {}
  bool intent(const behavior::IntentContext& context) const override {
    return travel_ && context.can_travel;
  }
  void pose_changed() override {
    if (arrivals_) ++*arrivals_;
  }

 private:
  bool travel_;
  int* arrivals_;
};

}  // namespace companion_core::testing

// Behaviour policies decide when a pet, resting at a pose, wants to travel to
// another one. The planner owns its policy, asks `intent` once per plan and
// calls `pose_changed` once per ended transition, all on its own thread.
// NaturalIdle is the one policy there is: it draws a whole number of idle
// seconds per pose and wants to travel once that much clip time has ended
// there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace companion_core::behavior {

// What the planner tells a policy each time it plans.
struct IntentContext {
  // The last clip of the planner's most recent commit.
  std::optional<size_t> last_committed;
  // The pose at which the committed clips end.
  std::string_view pose;
  // Seconds of clips ended at the pose since the last transition ended.
  double seconds_at_pose = 0;
  // At least one loop at another pose can be visited and left again.
  bool can_travel = false;
};

class BehaviorPolicy {
 public:
  virtual ~BehaviorPolicy() = default;
  // True when the pet wants to travel now. Changes nothing.
  virtual bool intent(const IntentContext& context) const = 0;
  // The pet has arrived at a new pose.
  virtual void pose_changed() = 0;
};

inline constexpr std::string_view kInvalidIdleParameters = "Invalid idle parameters";
inline constexpr uint32_t kMaxIdleSeconds = 3600;

class NaturalIdle final : public BehaviorPolicy {
 public:
  // Fails with "Invalid idle parameters" unless
  // 1 <= min_seconds <= max_seconds <= 3600. Draws the first threshold.
  static support::Result<NaturalIdle, std::string> create(uint32_t min_seconds,
                                                          uint32_t max_seconds, uint64_t seed);

  // True when travel is possible and the drawn idle time has been reached.
  bool intent(const IntentContext& context) const override;
  // Draws a new idle time for the new pose.
  void pose_changed() override;

  uint32_t min_seconds() const { return min_seconds_; }
  uint32_t max_seconds() const { return max_seconds_; }
  // The idle time for the current pose: a whole number of seconds between
  // the bounds.
  double threshold() const { return threshold_; }
  uint64_t rng() const { return rng_; }

 private:
  NaturalIdle(uint32_t min_seconds, uint32_t max_seconds, uint64_t rng);
  void draw_threshold();

  uint32_t min_seconds_;
  uint32_t max_seconds_;
  uint64_t rng_;
  double threshold_ = 0;
};

}  // namespace companion_core::behavior

/*
 * A policy object holds its bounds, a generator state and one drawn threshold. Construction draws
 * the first threshold, each pose change draws the next, and `intent` only compares against it, so
 * asking repeatedly never disturbs the sequence.
 */
#include "companion-core/behavior.h"

#include "companion-core/xorshift.h"

namespace companion_core::behavior {

support::Result<NaturalIdle, std::string> NaturalIdle::create(uint32_t min_seconds,
                                                              uint32_t max_seconds, uint64_t seed) {
  if (min_seconds < 1 || min_seconds > max_seconds || max_seconds > kMaxIdleSeconds) {
    return support::fail(std::string(kInvalidIdleParameters));
  }
  return NaturalIdle(min_seconds, max_seconds, seed_state(seed));
}

NaturalIdle::NaturalIdle(uint32_t min_seconds, uint32_t max_seconds, uint64_t rng)
    : min_seconds_(min_seconds), max_seconds_(max_seconds), rng_(rng) {
  draw_threshold();
}

void NaturalIdle::draw_threshold() {
  // Both bounds are included, hence the 1: 30 to 60 gives 31 possible values. `create` guarantees
  // min <= max, so the divisor is never zero.
  const uint64_t span = uint64_t{max_seconds_} - min_seconds_ + 1;
  threshold_ = static_cast<double>(min_seconds_ + xorshift_step(rng_) % span);
}

bool NaturalIdle::intent(const IntentContext& context) const {
  return context.can_travel && context.seconds_at_pose >= threshold_;
}

void NaturalIdle::pose_changed() { draw_threshold(); }

}  // namespace companion_core::behavior

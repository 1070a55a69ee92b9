/*
 * Tells progress from a stall by comparing each sampled frame count with the previous one. A
 * changed count restarts the timing and clears a nudge, while an unchanged one is timed from the
 * last progress, or from the nudge once there is one. reset sets the baseline that sample compares
 * against.
 */
#include "presentation/playback_health.h"

namespace presentation {

namespace {
constexpr double kFirstProgressGap = 12;
constexpr double kProgressGap = 4;
constexpr double kNudgeGap = 4;
}  // namespace

void PlaybackHealth::reset(double time, uint64_t frame) {
  lastFrame = frame;
  lastProgress = time;
  nudged.reset();
  progressSamples = 0;
  reportedHealthy = false;
}

PlaybackHealth::Action PlaybackHealth::sample(double time, uint64_t frame) {
  if (frame == lastFrame) {
    // Rebuild repeats on each later sample until the count changes or reset runs.
    if (nudged) return time - *nudged >= kNudgeGap ? Action::rebuild : Action::none;
    const double allowed = progressSamples == 0 ? kFirstProgressGap : kProgressGap;
    if (time - lastProgress < allowed) return Action::none;
    nudged = time;
    progressSamples = 0;
    reportedHealthy = false;
    return Action::resume;
  }
  lastFrame = frame;
  lastProgress = time;
  nudged.reset();
  ++progressSamples;
  if (reportedHealthy || progressSamples < 2) return Action::none;
  reportedHealthy = true;
  return Action::healthy;
}

double PlaybackHealth::stalledFor(double time) const {
  const double stalled = time - lastProgress;
  return stalled < 0 ? 0 : stalled;
}

}  // namespace presentation

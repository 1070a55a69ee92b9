// The stall detector of one playback: sampled once a second with the time
// and the renderer's count of presented frames, it answers whether to do
// nothing, to nudge the renderer and player (resume), to give up (rebuild)
// or to report that the picture advances (healthy, once per reset or
// nudge). First frames get 12 seconds, a stall after progress 4 seconds,
// and a nudge 4 more before rebuild. Pure value; allocates nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace presentation {

struct PlaybackHealth {
  enum class Action { none, resume, rebuild, healthy };

  uint64_t lastFrame = 0;
  double lastProgress = 0;
  std::optional<double> nudged;
  int progressSamples = 0;
  bool reportedHealthy = false;

  void reset(double time, uint64_t frame);
  Action sample(double time, uint64_t frame);
  // Seconds since the last progress; 0 for a time before it.
  double stalledFor(double time) const;
};

}  // namespace presentation

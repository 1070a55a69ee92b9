// The clip set of a sample catalog: which clips exist, between which poses,
// how long they run and where they bark. A plan is a pure function of the
// clip count and the seed, so that the same arguments always give the same
// files. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sample_content {

inline constexpr int kFps = 24;
// Catalogs may hold up to this many clips.
inline constexpr size_t kMaxClips = 4096;

enum class Pose { sit, stand, lie };
std::string_view pose_name(Pose pose);

// One bark inside a clip, in milliseconds from the clip's start.
struct Bark {
  uint32_t start_ms = 0;
  uint32_t length_ms = 0;
};

struct ClipPlan {
  std::string video_id;
  Pose start = Pose::sit;
  Pose end = Pose::sit;
  uint32_t frames = 0;
  // Which of a pose's loops this is (1 for the first); 0 for a transition.
  uint32_t variant = 0;
  std::optional<Bark> bark;

  bool loop() const { return variant != 0; }
  uint32_t duration_ms() const { return frames * 1000 / kFps; }
};

struct Plan {
  uint64_t seed = 0;
  Pose initial = Pose::sit;
  std::vector<ClipPlan> clips;
  // A closed walk through every pose, starting and ending at `initial`.
  std::vector<std::string> tour;
};

// `count` clips (1 to kMaxClips): up to three poses, each with a loop, joined
// in a cycle of transitions so that every pose can be reached from every
// other; further clips are the reverse transitions and more loops. Some
// transitions and every second extra loop bark.
Plan plan_clips(size_t count, uint64_t seed);

// A fresh 64-bit value from `state` (splitmix64): the only randomness the
// samples use, so that they do not depend on the standard library.
uint64_t next_random(uint64_t& state);
// A value in [0, 1) from `state`.
double next_unit(uint64_t& state);

}  // namespace sample_content

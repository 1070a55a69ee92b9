#include "plan.h"

#include <algorithm>
#include <array>

namespace sample_content {
namespace {

constexpr std::array<Pose, 3> kPoses = {Pose::sit, Pose::stand, Pose::lie};
constexpr uint32_t kLoopFrames = 48;
constexpr Bark kLoopBark = {900, 260};

struct Transition {
  Pose from;
  Pose to;
  uint32_t frames;
  std::optional<Bark> bark;
};

// The cycle through the first two or three poses comes first; the reverse
// transitions follow as extras.
constexpr Transition kCycleOfTwo[] = {
    {Pose::sit, Pose::stand, 24, Bark{520, 260}},
    {Pose::stand, Pose::sit, 24, std::nullopt},
};
constexpr Transition kCycleOfThree[] = {
    {Pose::sit, Pose::stand, 24, Bark{520, 260}},
    {Pose::stand, Pose::lie, 30, std::nullopt},
    {Pose::lie, Pose::sit, 30, Bark{760, 260}},
};
constexpr Transition kReverseOfThree[] = {
    {Pose::stand, Pose::sit, 24, std::nullopt},
    {Pose::lie, Pose::stand, 30, std::nullopt},
    {Pose::sit, Pose::lie, 30, std::nullopt},
};

ClipPlan loop(Pose pose, uint32_t variant) {
  ClipPlan clip;
  clip.video_id = std::string(pose_name(pose)) + "-loop-" + std::to_string(variant);
  clip.start = clip.end = pose;
  clip.frames = kLoopFrames;
  clip.variant = variant;
  // The first loop of a pose is quiet, so that a pose never offers only a
  // sound event; every second loop after it barks.
  if (variant % 2 == 0) clip.bark = kLoopBark;
  return clip;
}

ClipPlan transition(const Transition& t) {
  ClipPlan clip;
  clip.video_id = std::string(pose_name(t.from)) + "-to-" + std::string(pose_name(t.to));
  clip.start = t.from;
  clip.end = t.to;
  clip.frames = t.frames;
  clip.bark = t.bark;
  return clip;
}

}  // namespace

std::string_view pose_name(Pose pose) {
  switch (pose) {
    case Pose::sit:
      return "sit";
    case Pose::stand:
      return "stand";
    case Pose::lie:
      return "lie";
  }
  return "";
}

Plan plan_clips(size_t count, uint64_t seed) {
  // Two clips per pose (its loop and one transition of the cycle), so the
  // number of poses grows with the count; a single pose needs no transition.
  const size_t poses = std::clamp<size_t>(count / 2, 1, kPoses.size());
  Plan plan;
  plan.seed = seed;
  plan.initial = kPoses[0];
  for (size_t p = 0; p < poses; ++p) plan.clips.push_back(loop(kPoses[p], 1));

  std::vector<Transition> transitions;
  if (poses == 2) transitions.assign(std::begin(kCycleOfTwo), std::end(kCycleOfTwo));
  if (poses == 3) {
    transitions.assign(std::begin(kCycleOfThree), std::end(kCycleOfThree));
    transitions.insert(transitions.end(), std::begin(kReverseOfThree), std::end(kReverseOfThree));
  }
  // The cycle is always complete: the count leaves room for it.
  for (size_t i = 0; i < transitions.size() && plan.clips.size() < count; ++i)
    plan.clips.push_back(transition(transitions[i]));
  for (uint32_t extra = 0; plan.clips.size() < count; ++extra)
    plan.clips.push_back(loop(kPoses[extra % poses], 2 + extra / static_cast<uint32_t>(poses)));

  // Loop, move on, loop at the next pose, ... back to the start.
  for (size_t p = 0; p < poses; ++p) {
    plan.tour.push_back(plan.clips[p].video_id);
    if (poses > 1) plan.tour.push_back(plan.clips[poses + p].video_id);
  }
  return plan;
}

uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double next_unit(uint64_t& state) {
  return static_cast<double>(next_random(state) >> 11) * 0x1.0p-53;
}

}  // namespace sample_content

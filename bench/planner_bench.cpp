// Time of one plan on catalogs of 64, 512 and 4,096 clips, with a pet that
// always wants to travel (three breadth-first searches per plan, the most a
// plan does). Prints each time and the ratio of the largest to the smallest
// against the ratio of their clip counts: growth should be no worse than
// linear.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "companion-core/planner.h"
#include "figure.h"

namespace {

using companion_core::Clip;
using companion_core::planner::Planner;

class AlwaysTravel final : public companion_core::behavior::BehaviorPolicy {
 public:
  bool intent(const companion_core::behavior::IntentContext& context) const override {
    return context.can_travel;
  }
  void pose_changed() override {}
};

// One pose per 8 clips, each with two loops (every third one barking), linked
// in a ring both ways; the remaining clips are random chords between poses.
std::vector<Clip> catalog(size_t clip_count) {
  std::mt19937_64 random(clip_count);
  const size_t poses = clip_count / 8;
  auto pose = [](size_t i) { return "pose-" + std::to_string(i); };
  std::vector<Clip> clips;
  auto add = [&](std::string from, std::string to, const char* kind) {
    Clip clip{"clip-" + std::to_string(clips.size()),
              std::move(from),
              std::move(to),
              kind,
              {},
              static_cast<int32_t>(1 + clips.size() % 4),
              0};
    if (clips.size() % 3 == 0 && clip.is_loop()) clip.sound.event_kind = "barking";
    clips.push_back(std::move(clip));
  };
  for (size_t p = 0; p < poses; ++p) {
    add(pose(p), pose(p), "loop");
    add(pose(p), pose(p), "loop");
    add(pose(p), pose((p + 1) % poses), "transition");
    add(pose((p + 1) % poses), pose(p), "transition");
  }
  while (clips.size() < clip_count) {
    const size_t from = random() % poses;
    const size_t to = (from + 1 + random() % (poses - 1)) % poses;
    add(pose(from), pose(to), "transition");
  }
  return clips;
}

// Mean time of one plan in microseconds.
double time_plan(size_t clip_count) {
  auto planner = Planner::create(catalog(clip_count), "pose-0", std::make_unique<AlwaysTravel>());
  if (!planner.ok()) {
    std::fprintf(stderr, "catalog of %zu clips refused\n", clip_count);
    return 0;
  }
  Planner p = std::move(planner).value().with_seed(239553);
  using Clock = std::chrono::steady_clock;
  size_t runs = 0;
  size_t planned = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::milliseconds(300) || runs < 20) {
    auto list = p.plan();
    if (list.ok()) planned += list->size();
    ++runs;
    elapsed = Clock::now() - start;
  }
  if (planned == 0) std::fprintf(stderr, "no plan succeeded\n");
  return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(runs);
}

}  // namespace

int main() {
  const size_t sizes[] = {64, 512, 4096};
  double micros[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    micros[i] = time_plan(sizes[i]);
    std::printf("plan, %4zu clips: %10.2f us\n", sizes[i], micros[i]);
  }
  std::printf("ratio 4096/64: %.1f (clip ratio 64; linear growth or better is <= 64)\n",
              micros[2] / micros[0]);
  print_figure("plan, 4096 clips", micros[2], "64 x plan of 64 clips", 64 * micros[0], "us");
  return 0;
}

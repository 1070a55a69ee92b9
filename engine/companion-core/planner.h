// The behaviour planner: decides what a pet does next. It owns a catalog's
// clips, their pose graph, the pose at which committed clips end, per-clip
// usage, the blocked clips, the optional audio policy with its cadence and a
// behaviour policy. One runtime session drives it through a small cycle:
// `plan` proposes one move (a loop here, or transitions to another pose and a
// loop there), `commit` accepts a move, and `presented`, `ended` and `block`
// report what the host did. It is pure logic (no clock, no I/O, no locks) and
// is used only on its session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "companion-core/behavior.h"
#include "companion-core/cadence.h"
#include "companion-core/clip.h"
#include "companion-core/error.h"
#include "companion-core/graph.h"
#include "companion-core/selection.h"
#include "companion-core/sound.h"
#include "companion-core/string_map.h"
#include "support/result.h"

namespace companion_core::planner {

template <class T>
using Result = support::Result<T, Error>;

// Catalogs hold 1 to this many clips.
inline constexpr size_t kMaxClips = 4096;

class Planner {
 public:
  // Checks the catalog (1 to 4096 clips; ids non-empty and unique; poses
  // non-empty; transitions between two poses, loops at one; the initial pose
  // has a loop). A route is refused: sessions pass none. The planner starts
  // without an audio policy and with generator state 1.
  static Result<Planner> create(std::vector<Clip> clips, std::string initial_pose,
                                std::unique_ptr<behavior::BehaviorPolicy> behavior,
                                std::optional<std::vector<size_t>> route = std::nullopt);

  // Installs `policy` when it is valid and trims the cadence to its window;
  // an absent or invalid policy leaves the planner without one and the
  // cadence as it is.
  Planner with_audio_policy(std::optional<sound::AudioPolicy> policy) &&;
  void update_audio_policy(std::optional<sound::AudioPolicy> policy);
  // Seeds the generator; seeds 0 and 1 both give state 1.
  Planner with_seed(uint64_t seed) &&;

  // Replaces the catalog by one at least as long whose first clips keep their
  // id, poses and kind. New clips are taken as they are. On failure
  // (InvalidCatalog) nothing changes.
  Result<void> extend(std::vector<Clip> clips);
  void reset_blocked(graph::Blocked blocked);
  // Excludes a clip from every later plan and commit.
  void block(size_t clip);

  // The next move from the committed pose: [t1, …, tk, L] to travel, or [L]
  // to stay. Changes nothing but the generator.
  Result<std::vector<size_t>> plan();
  // Accepts a continuous list of unblocked clips from the committed pose that
  // ends in a loop. Checks everything before changing anything.
  Result<void> commit(std::span<const size_t> clips);

  // The host started showing `clip`. Indices not below the clip count are
  // ignored, here and in `ended` and `ended_item`.
  void presented(size_t clip);
  // `clip` finished after `seconds`; whether it was a sound event is taken
  // from its current sound facts.
  void ended(size_t clip, double seconds);
  // `clip` finished after `seconds`; `was_event` is what the caller recorded
  // when the clip was planned.
  void ended_item(size_t clip, bool was_event, double seconds);

  const std::vector<Clip>& clips() const { return clips_; }
  const graph::Graph& graph() const { return graph_; }
  const std::string& pose() const { return pose_; }
  const std::vector<selection::ClipStats>& stats() const { return usage_.stats; }
  uint64_t tick() const { return usage_.tick; }
  std::optional<size_t> last_presented() const { return usage_.last_presented; }
  std::optional<size_t> last_committed() const { return last_committed_; }
  uint64_t rng() const { return usage_.rng; }
  const graph::Blocked& blocked() const { return blocked_; }
  const std::optional<sound::AudioPolicy>& audio_policy() const { return audio_policy_; }
  const sound::Cadence& cadence() const { return cadence_; }
  uint64_t pending_events() const { return pending_events_; }
  uint32_t loops_at_pose() const { return loops_at_pose_; }
  uint32_t events_at_pose() const { return events_at_pose_; }
  double seconds_at_pose() const { return seconds_at_pose_; }

 private:
  Planner(std::vector<Clip> clips, StringMap<std::vector<size_t>> loops_by_pose, std::string pose,
          std::unique_ptr<behavior::BehaviorPolicy> behavior);

  Result<std::vector<size_t>> travel_to(size_t target);
  std::optional<size_t> choose_target(std::span<const size_t> destinations);
  Result<std::vector<size_t>> stay();
  bool sound_events_allowed() const;
  void count_ended_at_pose(const Clip& clip, bool was_event);

  std::vector<Clip> clips_;
  graph::Graph graph_;
  // Loop clips by their pose, in list order.
  StringMap<std::vector<size_t>> loops_by_pose_;
  std::string pose_;
  selection::Usage usage_;
  std::optional<size_t> last_committed_;
  graph::Blocked blocked_;
  std::optional<sound::AudioPolicy> audio_policy_;
  sound::Cadence cadence_;
  // Committed sound events that have not ended yet.
  uint64_t pending_events_ = 0;
  // Quiet loops and sound events ended in the current pose cycle.
  uint32_t loops_at_pose_ = 0;
  uint32_t events_at_pose_ = 0;
  // Seconds of clips ended since the last transition ended.
  double seconds_at_pose_ = 0;
  std::unique_ptr<behavior::BehaviorPolicy> behavior_;
};

}  // namespace companion_core::planner

/*
 * Plans what the pet plays next and keeps the state those choices depend on. plan() returns a list
 * of clip indices, either a route to a loop at another pose or one loop at the current pose, and
 * leaves pose_ alone; commit() checks a list and moves pose_ to its end. Reports of clips
 * presented and ended then feed the usage statistics, the time at the pose and the pacing of sound
 * events. Clip indices stay valid throughout because extend() keeps the existing clips in place.
 */
#include "companion-core/planner.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "companion-core/xorshift.h"

namespace companion_core::planner {
namespace {

using selection::Selection;

// Compares with the room left before adding, so the sum cannot wrap: an 8-bit value of 250 has
// room for 5, and adding 10 gives 255.
template <class T>
void saturating_increment(T& value, uint64_t by = 1) {
  const T room = std::numeric_limits<T>::max() - value;
  value = by > room ? std::numeric_limits<T>::max() : static_cast<T>(value + by);
}

// A transition must change the pose and a loop must keep it. Any other kind is refused, although
// the graph itself would merely ignore it.
bool valid_clip(const Clip& clip) {
  if (clip.start_pose.empty() || clip.end_pose.empty()) return false;
  if (clip.is_transition()) return clip.start_pose != clip.end_pose;
  if (clip.is_loop()) return clip.start_pose == clip.end_pose;
  return false;
}

// Sound and weights are left out on purpose of the comparison: extend() accepts new values for
// them, but not a changed id, pose or kind.
bool same_identity(const Clip& a, const Clip& b) {
  return a.id == b.id && a.start_pose == b.start_pose && a.end_pose == b.end_pose &&
         a.kind == b.kind;
}

void add_loops(std::span<const Clip> clips, size_t from, StringMap<std::vector<size_t>>& loops) {
  for (size_t i = from; i < clips.size(); ++i) {
    if (clips[i].is_loop()) loops[clips[i].start_pose].push_back(i);
  }
}

}  // namespace

Result<Planner> Planner::create(std::vector<Clip> clips, std::string initial_pose,
                                std::unique_ptr<behavior::BehaviorPolicy> behavior,
                                std::optional<std::vector<size_t>> route) {
  if (clips.empty() || clips.size() > kMaxClips) return support::fail(Error::InvalidCatalog);
  StringSet ids;
  for (const Clip& clip : clips) {
    if (clip.id.empty() || !ids.insert(clip.id).second || !valid_clip(clip)) {
      return support::fail(Error::InvalidCatalog);
    }
  }
  StringMap<std::vector<size_t>> loops_by_pose;
  add_loops(clips, 0, loops_by_pose);
  // The starting pose needs a loop, or stay() would have nothing to play there.
  if (!loops_by_pose.contains(initial_pose)) return support::fail(Error::UnsafeDestination);
  if (route) return support::fail(Error::InvalidCatalog);
  return Planner(std::move(clips), std::move(loops_by_pose), std::move(initial_pose),
                 std::move(behavior));
}

// graph_ reads the member clips_, as the parameter has been moved from by then; clips_ must
// therefore be declared before graph_ in the class.
Planner::Planner(std::vector<Clip> clips, StringMap<std::vector<size_t>> loops_by_pose,
                 std::string pose, std::unique_ptr<behavior::BehaviorPolicy> behavior)
    : clips_(std::move(clips)),
      graph_(clips_),
      loops_by_pose_(std::move(loops_by_pose)),
      pose_(std::move(pose)),
      behavior_(std::move(behavior)) {
  usage_.stats.resize(clips_.size());
}

Planner Planner::with_audio_policy(std::optional<sound::AudioPolicy> policy) && {
  update_audio_policy(policy);
  return std::move(*this);
}

// An invalid policy has the same effect as none. The history is then left as it is, and stay()
// prefers quiet loops wherever the pose has one.
void Planner::update_audio_policy(std::optional<sound::AudioPolicy> policy) {
  if (policy && policy->valid()) {
    audio_policy_ = policy;
    cadence_.trim_history(policy->repeat_window);
  } else {
    audio_policy_.reset();
  }
}

Planner Planner::with_seed(uint64_t seed) && {
  usage_.rng = seed_state(seed);
  return std::move(*this);
}

// All checks come before the first change, so a refused list leaves the planner as it was. Loops
// are added from index `current` on, because the earlier ones are already filed, and the graph is
// rebuilt after clips_ is replaced since it holds indices into that list. Resizing keeps the
// statistics of the existing clips.
Result<void> Planner::extend(std::vector<Clip> clips) {
  const size_t current = clips_.size();
  if (clips.size() < current || clips.size() > kMaxClips) {
    return support::fail(Error::InvalidCatalog);
  }
  for (size_t i = 0; i < current; ++i) {
    if (!same_identity(clips[i], clips_[i])) return support::fail(Error::InvalidCatalog);
  }
  add_loops(clips, current, loops_by_pose_);
  clips_ = std::move(clips);
  graph_ = graph::Graph(clips_);
  usage_.stats.resize(clips_.size());
  return {};
}

// Replaces the whole set, so a clip blocked earlier becomes usable again unless it is listed anew;
// block() just adds.
void Planner::reset_blocked(graph::Blocked blocked) { blocked_ = std::move(blocked); }

void Planner::block(size_t clip) { blocked_.insert(clip); }

Result<std::vector<size_t>> Planner::plan() {
  const std::vector<size_t> destinations = graph_.destinations(clips_, pose_, blocked_);
  const behavior::IntentContext context{last_committed_, pose_, seconds_at_pose_,
                                        !destinations.empty()};
  // The pet leaves when the behavior wants it to and a target was chosen; otherwise it stays.
  // Without a behavior it always stays.
  if (behavior_ && behavior_->intent(context)) {
    if (std::optional<size_t> target = choose_target(destinations)) return travel_to(*target);
  }
  return stay();
}

std::optional<size_t> Planner::choose_target(std::span<const size_t> destinations) {
  // A sound-event loop is no target at a pose that also offers a quiet one;
  // a pose with only sound-event loops stays reachable through them.
  std::vector<bool> quiet_pose(graph_.pose_count());
  for (size_t d : destinations) {
    if (!clips_[d].sound.is_event()) quiet_pose[graph_.start_of(d)] = true;
  }
  std::vector<size_t> candidates;
  for (size_t d : destinations) {
    if (!clips_[d].sound.is_event() || !quiet_pose[graph_.start_of(d)]) candidates.push_back(d);
  }
  return Selection::choose(usage_, candidates, clips_, last_committed_);
}

// Measures every pose's hops to the target once, then picks one of the closer transitions at each
// pose. From 2 hops away that gives two transitions followed by the target loop, three clips in
// all. The loop comes last because commit() refuses a list that ends in a transition.
Result<std::vector<size_t>> Planner::travel_to(size_t target) {
  const uint32_t target_pose = graph_.start_of(target);
  const std::optional<uint32_t> from = graph_.pose_id(pose_);
  if (!from) return support::fail(Error::UnsafeDestination);
  const graph::Hops hops = graph_.hops_to(clips_, target_pose, blocked_);
  std::vector<size_t> route;
  // Each step ends one hop closer to the target, so this ends within the
  // search depth.
  for (uint32_t at = *from; at != target_pose;) {
    const std::vector<size_t> edges = graph_.next_edges(clips_, at, hops, blocked_);
    const std::optional<size_t> edge = Selection::choose(usage_, edges, clips_, std::nullopt);
    if (!edge) return support::fail(Error::UnsafeDestination);
    route.push_back(*edge);
    at = graph_.end_of(*edge);
  }
  route.push_back(target);
  return route;
}

Result<std::vector<size_t>> Planner::stay() {
  std::vector<size_t> loops;
  if (auto it = loops_by_pose_.find(pose_); it != loops_by_pose_.end()) {
    std::copy_if(it->second.begin(), it->second.end(), std::back_inserter(loops),
                 [this](size_t c) { return !blocked_.contains(c); });
  }
  if (loops.empty()) return support::fail(Error::UnsafeDestination);

  std::vector<size_t> quiet;
  std::vector<size_t> eligible_events;
  // Sorts the unblocked loops into quiet ones and sound events still under their repeat limit.
  // With max_repeat_in_window at 2, an id found twice in the history is not eligible. Without a
  // policy no event is.
  for (size_t c : loops) {
    if (!clips_[c].sound.is_event()) {
      quiet.push_back(c);
    } else if (audio_policy_ &&
               cadence_.count(clips_[c].id) < audio_policy_->max_repeat_in_window) {
      eligible_events.push_back(c);
    }
  }

  const std::vector<size_t>* candidates = &quiet;
  if (quiet.empty()) {
    // Only sound events rest here: pacing cannot apply.
    candidates = &loops;
  } else if (!eligible_events.empty() && sound_events_allowed()) {
    candidates = &eligible_events;
  }
  const std::optional<size_t> loop =
      Selection::choose(usage_, *candidates, clips_, last_committed_);
  if (!loop) return support::fail(Error::UnsafeDestination);
  return std::vector<size_t>{*loop};
}

// A committed sound event that has not ended yet holds back the next one, since the history does
// not show it. The size test is needed because recent_event() is content with fewer entries: with
// cooldown_clips at 4, three quiet entries are not enough. As the history is trimmed to
// repeat_window, a longer cooldown could never be met.
bool Planner::sound_events_allowed() const {
  if (!audio_policy_ || pending_events_ != 0) return false;
  const sound::AudioPolicy& policy = *audio_policy_;
  return loops_at_pose_ >= policy.min_loops && events_at_pose_ < policy.max_events_per_pose &&
         cadence_.history().size() >= policy.cooldown_clips &&
         !cadence_.recent_event(policy.cooldown_clips);
}

// The first pass only checks and the second applies, so a refused list changes nothing. `at`
// starts as a view of pose_, which is another reason to assign pose_ after the checks.
Result<void> Planner::commit(std::span<const size_t> list) {
  if (list.empty()) return support::fail(Error::UnsafeDestination);
  std::string_view at = pose_;
  for (size_t c : list) {
    if (c >= clips_.size()) return support::fail(Error::InvalidCatalog);
    if (clips_[c].start_pose != at || blocked_.contains(c)) {
      return support::fail(Error::Discontinuous);
    }
    at = clips_[c].end_pose;
  }
  if (!clips_[list.back()].is_loop()) return support::fail(Error::UnsafeDestination);

  for (size_t c : list) {
    // A clip that occurs twice in the list becomes pending twice; presented() takes off one at a
    // time.
    saturating_increment(usage_.stats[c].pending);
    if (clips_[c].sound.is_event()) saturating_increment(pending_events_);
  }
  pose_ = clips_[list.back()].end_pose;
  last_committed_ = list.back();
  return {};
}

void Planner::presented(size_t clip) {
  if (clip >= clips_.size()) return;
  selection::ClipStats& stats = usage_.stats[clip];
  // The guard keeps a clip presented without a commit from wrapping the unsigned count below zero.
  if (stats.pending > 0) --stats.pending;
  saturating_increment(usage_.tick);
  saturating_increment(stats.plays);
  stats.last_presented_tick = usage_.tick;
  usage_.last_presented = clip;
}

// Takes the event flag from the catalog as it is now. ended_item() lets the caller pass it
// instead, which matters when extend() has changed the clip's sound in the meantime.
void Planner::ended(size_t clip, double seconds) {
  if (clip >= clips_.size()) return;
  ended_item(clip, clips_[clip].sound.is_event(), seconds);
}

void Planner::ended_item(size_t clip, bool was_event, double seconds) {
  if (clip >= clips_.size()) return;
  const Clip& ended_clip = clips_[clip];
  if (was_event && pending_events_ > 0) --pending_events_;
  // Recording comes before trimming, so the clip just ended is part of the window. Without a
  // policy neither the history nor the counters at the pose move.
  if (audio_policy_) {
    cadence_.record(was_event ? std::optional<std::string>(ended_clip.id) : std::nullopt);
    cadence_.trim_history(audio_policy_->repeat_window);
    count_ended_at_pose(ended_clip, was_event);
  }
  // A transition starts the time at the pose afresh. Loops add to it, except for NaN, infinite,
  // zero or negative durations, since a single NaN would spoil the sum for good.
  if (ended_clip.is_transition()) {
    seconds_at_pose_ = 0;
    if (behavior_) behavior_->pose_changed();
  } else if (std::isfinite(seconds) && seconds > 0) {
    seconds_at_pose_ += seconds;
  }
}

// Needs audio_policy_ to be set, which ended_item() has checked. Sound events do not count as
// loops. With pose_loop_target at 4, the fourth quiet loop sets both counters to 0, which starts a
// new cycle with a fresh event allowance at the same pose.
void Planner::count_ended_at_pose(const Clip& clip, bool was_event) {
  if (clip.is_transition()) {
    loops_at_pose_ = 0;
    events_at_pose_ = 0;
  } else if (was_event) {
    saturating_increment(events_at_pose_);
  } else {
    saturating_increment(loops_at_pose_);
    // At or past the target: a policy installed mid-cycle may have lowered it.
    if (loops_at_pose_ >= audio_policy_->pose_loop_target) {
      loops_at_pose_ = 0;
      events_at_pose_ = 0;
    }
  }
}

}  // namespace companion_core::planner

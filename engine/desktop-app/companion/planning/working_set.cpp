#include "desktop-app/companion/planning/working_set.h"

#include <algorithm>
#include <unordered_set>

#include "companion-core/clip.h"
#include "companion-core/graph.h"

namespace desktop_app::companion::planning {

namespace {

// Beyond a full-sized budget, a group of fewer than kEarlyGroupLimit new
// clips is still taken while fewer than kEarlyCount are counted, so that a
// start pose far from every other loop is not left alone.
constexpr size_t kEarlyGroupLimit = 34;
constexpr size_t kEarlyCount = 2;
constexpr size_t kEarlyMinLimit = 12;

// The pose graph needs only the poses and kinds of the clips, in their order.
std::vector<companion_core::Clip> pose_graph_clips(std::span<const Clip> clips) {
  std::vector<companion_core::Clip> out(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    out[i].start_pose = clips[i].start_pose;
    out[i].end_pose = clips[i].end_pose;
    out[i].kind = clips[i].kind;
  }
  return out;
}

// One planning run: the plan in order, and the sets it asks about.
class Plan {
 public:
  Plan(std::span<const Clip> clips, std::span<const std::string> ready, size_t limit)
      : clips_(clips),
        ready_(ready.begin(), ready.end()),
        limit_(limit),
        planned_(clips.size(), false) {}

  // The start loop opens the plan and counts unless it is held.
  void start(size_t loop) {
    add(loop);
    count_ = cost(loop);
  }

  // A round trip's clips not yet planned, then the loop: taken whole or not
  // at all. A clip twice on the trip costs twice but is planned once.
  void offer(const std::vector<size_t>& trip, size_t loop) {
    std::vector<size_t> group;
    for (size_t clip : trip) {
      if (!planned_[clip]) group.push_back(clip);
    }
    if (!planned_[loop]) group.push_back(loop);
    if (group.empty()) return;
    size_t added = 0;
    for (size_t clip : group) added += cost(clip);
    const bool fits = count_ + added <= limit_;
    const bool early = added < kEarlyGroupLimit && count_ < kEarlyCount && limit_ >= kEarlyMinLimit;
    if (!fits && !early) return;
    for (size_t clip : group) add(clip);
    count_ += added;
  }

  // Transitions between the poses the plan covers so far, in clip order,
  // while the budget lasts; a held one still fits once the budget is spent.
  void connect(const companion_core::graph::Graph& graph) {
    std::vector<bool> covered(graph.pose_count(), false);
    for (size_t clip : order_) {
      covered[graph.start_of(clip)] = true;
      covered[graph.end_of(clip)] = true;
    }
    for (size_t clip = 0; clip < clips_.size(); ++clip) {
      if (!clips_[clip].is_transition() || planned_[clip] || !covered[graph.start_of(clip)] ||
          !covered[graph.end_of(clip)])
        continue;
      const size_t added = cost(clip);
      if (count_ + added > limit_) continue;
      add(clip);
      count_ += added;
    }
  }

  std::vector<std::string> video_ids() const {
    std::vector<std::string> ids;
    ids.reserve(order_.size());
    for (size_t clip : order_) ids.push_back(clips_[clip].video_id);
    return ids;
  }

 private:
  // 1 for a clip whose video is not held yet, else 0.
  size_t cost(size_t clip) const { return ready_.contains(clips_[clip].video_id) ? 0 : 1; }

  void add(size_t clip) {
    if (planned_[clip]) return;
    planned_[clip] = true;
    order_.push_back(clip);
  }

  std::span<const Clip> clips_;
  std::unordered_set<std::string_view> ready_;
  size_t limit_;
  std::vector<bool> planned_;
  std::vector<size_t> order_;
  size_t count_ = 0;
};

}  // namespace

std::weak_ordering loop_ranking(const Clip& a, const Clip& b) {
  if (const bool event = a.sound.is_event(); event != b.sound.is_event())
    return event ? std::weak_ordering::greater : std::weak_ordering::less;
  if (a.base_weight != b.base_weight) return b.base_weight <=> a.base_weight;
  // std::string_view compares bytes as unsigned chars, a prefix first.
  return std::string_view(a.video_id) <=> std::string_view(b.video_id);
}

std::weak_ordering pose_change_order(const Clip& a, const Clip& b, std::string_view start_pose) {
  return (a.start_pose == start_pose) <=> (b.start_pose == start_pose);
}

std::vector<std::string> working_set_after(std::span<const Clip> clips,
                                           std::span<const std::string> ready, size_t limit) {
  if (limit == 0) return {};
  std::vector<size_t> loops;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].is_loop()) loops.push_back(i);
  }
  if (loops.empty()) return {};
  std::stable_sort(loops.begin(), loops.end(),
                   [&](size_t a, size_t b) { return loop_ranking(clips[a], clips[b]) < 0; });
  const std::string& home = clips[loops.front()].start_pose;

  const std::vector<companion_core::Clip> graph_clips = pose_graph_clips(clips);
  const companion_core::graph::Graph graph(graph_clips);
  const companion_core::graph::Routes trips = graph.round_trips(graph_clips, home, {});

  Plan plan(clips, ready, limit);
  plan.start(loops.front());
  std::stable_sort(loops.begin(), loops.end(), [&](size_t a, size_t b) {
    return pose_change_order(clips[a], clips[b], home) < 0;
  });
  for (size_t loop : loops) {
    auto trip = trips.find(clips[loop].start_pose);
    if (trip != trips.end()) plan.offer(trip->second, loop);
  }
  plan.connect(graph);
  return plan.video_ids();
}

std::vector<std::string> working_set(std::span<const Clip> clips, size_t limit) {
  return working_set_after(clips, {}, limit);
}

}  // namespace desktop_app::companion::planning

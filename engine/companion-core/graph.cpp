/*
 * Poses are interned as numbers when the graph is built, and transitions are filed by start and by
 * end pose. One breadth-first search over those numbers serves the trees, destinations, distances
 * and round trips; the queries by name translate at their edges. A target or root that was never
 * interned gives an empty result, or an entry for just that pose.
 */
#include "companion-core/graph.h"

#include <algorithm>
#include <utility>

namespace companion_core::graph {

Graph::Graph(std::span<const Clip> clips) {
  start_ids_.reserve(clips.size());
  end_ids_.reserve(clips.size());
  for (const Clip& clip : clips) {
    start_ids_.push_back(intern(clip.start_pose));
    end_ids_.push_back(intern(clip.end_pose));
  }
  // The edge tables are sized after every pose is interned, because pose_count() grows until then
  // and the loop below indexes by pose number.
  outgoing_.resize(pose_count());
  incoming_.resize(pose_count());
  for (size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].is_transition()) {
      outgoing_[start_ids_[i]].push_back(i);
      incoming_[end_ids_[i]].push_back(i);
    } else if (clips[i].is_loop()) {
      loops_.push_back(i);
    }
  }
}

// The next free number is the current length of pose_names_, and a name is appended just when its
// number is new. So pose_names_[id] always undoes pose_ids_.
uint32_t Graph::intern(const std::string& pose) {
  auto [it, added] = pose_ids_.try_emplace(pose, static_cast<uint32_t>(pose_names_.size()));
  if (added) pose_names_.push_back(pose);
  return it->second;
}

std::optional<uint32_t> Graph::pose_id(std::string_view pose) const {
  auto it = pose_ids_.find(pose);
  if (it == pose_ids_.end()) return std::nullopt;
  return it->second;
}

std::span<const size_t> Graph::outgoing(std::string_view pose) const {
  const std::optional<uint32_t> id = pose_id(pose);
  return id ? std::span<const size_t>(outgoing_[*id]) : std::span<const size_t>();
}

std::span<const size_t> Graph::incoming(std::string_view pose) const {
  const std::optional<uint32_t> id = pose_id(pose);
  return id ? std::span<const size_t>(incoming_[*id]) : std::span<const size_t>();
}

// Depth 0 stands for both the root and an unreached pose, so contains() is false for the root and
// the callers that need it handle it themselves.
Graph::Search Graph::search(std::span<const Clip> clips, uint32_t root, const Blocked& blocked,
                            Direction direction) const {
  const auto& edges = direction == Direction::Forward ? outgoing_ : incoming_;
  const auto& far_ends = direction == Direction::Forward ? end_ids_ : start_ids_;
  Search found{std::vector<size_t>(pose_count()), std::vector<uint32_t>(pose_count(), 0), {root}};
  // `order` doubles as the first-in, first-out queue.
  for (size_t head = 0; head < found.order.size(); ++head) {
    const uint32_t pose = found.order[head];
    const uint32_t depth = found.depth[pose];
    // A pose at depth 16 stays in the result but is not expanded, so nothing gets depth 17.
    if (depth >= kMaxDepth) continue;
    for (size_t clip : edges[pose]) {
      if (clip >= clips.size() || blocked.contains(clip)) continue;
      const uint32_t next = far_ends[clip];
      // The root needs its own test: its depth is 0, so contains() alone would let a cycle queue
      // it again. Skipping poses already reached keeps the first, shortest way in.
      if (next == root || found.contains(next)) continue;
      found.via[next] = clip;
      found.depth[next] = depth + 1;
      found.order.push_back(next);
    }
  }
  return found;
}

Tree Graph::named(const Search& found) const {
  Tree tree;
  tree.reserve(found.order.size());
  // Index 0 is the root, which has no clip leading to it.
  for (size_t i = 1; i < found.order.size(); ++i) {
    const uint32_t pose = found.order[i];
    tree.emplace(pose_names_[pose], TreeEntry{found.via[pose], found.depth[pose]});
  }
  return tree;
}

Tree Graph::tree(std::span<const Clip> clips, std::string_view root, const Blocked& blocked,
                 Direction direction) const {
  const std::optional<uint32_t> id = pose_id(root);
  return id ? named(search(clips, *id, blocked, direction)) : Tree();
}

std::vector<size_t> Graph::destinations(std::span<const Clip> clips, std::string_view current,
                                        const Blocked& blocked) const {
  std::vector<size_t> found;
  const std::optional<uint32_t> id = pose_id(current);
  if (!id) return found;
  const Search forward = search(clips, *id, blocked, Direction::Forward);
  const Search back = search(clips, *id, blocked, Direction::Reverse);
  // Both searches start at the current pose, for which contains() is false, so loops resting there
  // drop out without a separate test.
  for (size_t loop : loops_) {
    if (loop >= clips.size() || blocked.contains(loop)) continue;
    const uint32_t pose = start_ids_[loop];
    if (forward.contains(pose) && back.contains(pose)) found.push_back(loop);
  }
  return found;
}

Hops Graph::hops_to(std::span<const Clip> clips, uint32_t target, const Blocked& blocked) const {
  Hops hops(pose_count(), kUnreachable);
  if (target >= pose_count()) return hops;
  const Search back = search(clips, target, blocked, Direction::Reverse);
  // `order` includes the root, whose depth is 0, so the target itself gets 0 while poses not
  // reached keep kUnreachable.
  for (uint32_t pose : back.order) hops[pose] = back.depth[pose];
  return hops;
}

Distances Graph::distances_to(std::span<const Clip> clips, std::string_view target,
                              const Blocked& blocked) const {
  Distances distances;
  if (const std::optional<uint32_t> id = pose_id(target)) {
    const Hops hops = hops_to(clips, *id, blocked);
    for (uint32_t pose = 0; pose < hops.size(); ++pose) {
      if (hops[pose] != kUnreachable) distances.emplace(pose_names_[pose], hops[pose]);
    }
  }
  // Does nothing when the target is already present from the search; for a pose the graph does not
  // know it adds the single entry 0.
  distances.emplace(std::string(target), 0);
  return distances;
}

std::vector<size_t> Graph::next_edges(std::span<const Clip> clips, uint32_t pose, const Hops& hops,
                                      const Blocked& blocked) const {
  std::vector<size_t> edges;
  if (pose >= hops.size() || pose >= pose_count()) return edges;
  // From a pose 3 hops away only transitions ending at 2 hops qualify; one ending at 3 or 4 hops
  // is left out.
  const uint32_t here = hops[pose];
  if (here == kUnreachable || here == 0) return edges;
  for (size_t clip : outgoing_[pose]) {
    if (clip >= clips.size() || blocked.contains(clip)) continue;
    const uint32_t end = end_ids_[clip];
    if (end < hops.size() && hops[end] != kUnreachable && hops[end] + 1 == here) {
      edges.push_back(clip);
    }
  }
  return edges;
}

std::vector<size_t> Graph::next_edges(std::span<const Clip> clips, std::string_view pose,
                                      const Distances& distances, const Blocked& blocked) const {
  // Distances are looked up by the end pose in the given list, and a pose missing from `distances`
  // counts as unable to reach the target.
  std::vector<size_t> edges;
  auto here = distances.find(pose);
  if (here == distances.end() || here->second == 0) return edges;
  for (size_t clip : outgoing(pose)) {
    if (clip >= clips.size() || blocked.contains(clip)) continue;
    auto there = distances.find(clips[clip].end_pose);
    if (there != distances.end() && there->second + 1 == here->second) edges.push_back(clip);
  }
  return edges;
}

Routes Graph::round_trips(std::span<const Clip> clips, std::string_view home,
                          const Blocked& blocked) const {
  Routes routes;
  routes.emplace(std::string(home), std::vector<size_t>());
  const std::optional<uint32_t> id = pose_id(home);
  if (!id) return routes;
  const Search forward = search(clips, *id, blocked, Direction::Forward);
  const Search back = search(clips, *id, blocked, Direction::Reverse);
  for (size_t i = 1; i < forward.order.size(); ++i) {
    const uint32_t pose = forward.order[i];
    if (!back.contains(pose)) continue;
    // Every tree entry leads one hop closer to home, so both walks end there.
    std::vector<size_t> route;
    // The forward tree knows the clip that led into each pose, so this walk runs from the pose
    // back to home and is reversed afterwards. The reverse tree holds the clip to leave by, so the
    // second walk is already in playing order. In a ring A→B→C→A with clips 0, 1, 2, pose B gets 0
    // outward and then 1, 2 back.
    for (uint32_t at = pose; at != *id; at = start_ids_[forward.via[at]]) {
      route.push_back(forward.via[at]);
    }
    std::reverse(route.begin(), route.end());
    for (uint32_t at = pose; at != *id; at = end_ids_[back.via[at]]) {
      route.push_back(back.via[at]);
    }
    routes.emplace(pose_names_[pose], std::move(route));
  }
  return routes;
}

}  // namespace companion_core::graph

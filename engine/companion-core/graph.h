// The pose graph: poses as nodes, transition clips as directed edges. It
// answers which loops elsewhere the pet can visit and come back from, how far
// poses are from a target, which transitions lead one step closer, and by
// which clips the pet can go out to each pose and return home.
//
// The graph keeps only indices into the clip list it was built from; every
// query must be given that same list again. Every search is breadth-first,
// at most 16 hops deep, and ignores the clips in the caller's blocked set.
// Queries are read-only and return values the caller owns; a graph is a plain
// value used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "companion-core/clip.h"
#include "companion-core/string_map.h"

namespace companion_core::graph {

// Clips a search must not use (for the planner: clips reported unplayable).
using Blocked = std::unordered_set<size_t>;

inline constexpr uint32_t kMaxDepth = 16;

enum class Direction : uint8_t { Forward, Reverse };

// How a search first reached a pose: by which transition, and how many hops
// from the root (forward) or to the root (reverse) the pose is.
struct TreeEntry {
  size_t clip = 0;
  uint32_t depth = 0;

  bool operator==(const TreeEntry&) const = default;
};

// Every pose a search reached, except its root. Iteration order carries no
// meaning.
using Tree = StringMap<TreeEntry>;
using Distances = StringMap<uint32_t>;
using Routes = StringMap<std::vector<size_t>>;

// Hops to the target of a search by pose number (see Graph::pose_id);
// kUnreachable for poses that cannot reach it within 16 hops.
using Hops = std::vector<uint32_t>;
inline constexpr uint32_t kUnreachable = UINT32_MAX;

class Graph {
 public:
  // Every clip of kind exactly "transition" becomes an edge; loops and other
  // kinds are left out. Never fails.
  explicit Graph(std::span<const Clip> clips);

  // Breadth-first tree from `root`, following edges forward or backward. On
  // ties the pose queued first and then the transition first in list order
  // wins. Poses more than 16 hops away are absent.
  Tree tree(std::span<const Clip> clips, std::string_view root, const Blocked& blocked,
            Direction direction) const;

  // Loops, in list order, at poses other than `current` that can be reached
  // from it and from which it can be reached again.
  std::vector<size_t> destinations(std::span<const Clip> clips, std::string_view current,
                                   const Blocked& blocked) const;

  // Hops from every pose that can reach `target` to it; the target maps to 0.
  Distances distances_to(std::span<const Clip> clips, std::string_view target,
                         const Blocked& blocked) const;

  // Transitions from `pose`, in list order, that end one hop closer to the
  // target of `distances`. Empty at the target and at unknown poses.
  std::vector<size_t> next_edges(std::span<const Clip> clips, std::string_view pose,
                                 const Distances& distances, const Blocked& blocked) const;

  // For home and every pose reachable both out from and back to home, the
  // clips that lead there along the tree and back again; home's route is
  // empty.
  Routes round_trips(std::span<const Clip> clips, std::string_view home,
                     const Blocked& blocked) const;

  // Transitions starting (outgoing) or ending (incoming) at `pose`, in list
  // order; empty for a pose without any.
  std::span<const size_t> outgoing(std::string_view pose) const;
  std::span<const size_t> incoming(std::string_view pose) const;

  // ---- The same searches by pose number, for callers that search often ----
  // Every start and end pose of the clip list is numbered from 0 when the
  // graph is built.
  std::optional<uint32_t> pose_id(std::string_view pose) const;
  size_t pose_count() const { return pose_names_.size(); }
  // The numbers of a clip's start and end poses (clip below the list's length).
  uint32_t start_of(size_t clip) const { return start_ids_[clip]; }
  uint32_t end_of(size_t clip) const { return end_ids_[clip]; }
  // distances_to by number: hops[p] for every pose p.
  Hops hops_to(std::span<const Clip> clips, uint32_t target, const Blocked& blocked) const;
  std::vector<size_t> next_edges(std::span<const Clip> clips, uint32_t pose, const Hops& hops,
                                 const Blocked& blocked) const;

 private:
  // One breadth-first search: for every pose number, the clip that reached
  // it and its depth (0 for the root and for poses not reached), and the
  // root followed by the poses in the order they were reached.
  struct Search {
    std::vector<size_t> via;
    std::vector<uint32_t> depth;
    std::vector<uint32_t> order;
    bool contains(uint32_t pose) const { return depth[pose] != 0; }
  };
  Search search(std::span<const Clip> clips, uint32_t root, const Blocked& blocked,
                Direction direction) const;
  Tree named(const Search& search) const;
  uint32_t intern(const std::string& pose);

  StringMap<uint32_t> pose_ids_;
  std::vector<std::string> pose_names_;
  std::vector<uint32_t> start_ids_;
  std::vector<uint32_t> end_ids_;
  // Transitions by start pose and by end pose number, in list order.
  std::vector<std::vector<size_t>> outgoing_;
  std::vector<std::vector<size_t>> incoming_;
  // Clips of kind exactly "loop", in list order.
  std::vector<size_t> loops_;
};

}  // namespace companion_core::graph

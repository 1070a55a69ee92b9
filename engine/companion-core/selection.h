// Clip selection: picks one clip among candidates the planner narrowed down,
// spreading plays evenly, preferring clips not shown for a while, honouring
// base weights and avoiding the clip just shown. Its only lasting effect is
// one step of the generator held in the usage record. Used on the planner's
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "companion-core/clip.h"

namespace companion_core::selection {

// How often one clip was presented and is still queued.
struct ClipStats {
  // Presentations so far.
  uint64_t plays = 0;
  // The tick of the latest presentation; 0 when never presented.
  uint64_t last_presented_tick = 0;
  // Committed occurrences not yet presented.
  uint32_t pending = 0;

  bool operator==(const ClipStats&) const = default;
};

// The part of the planner's state that selection reads and advances.
struct Usage {
  // One entry per clip of the catalog.
  std::vector<ClipStats> stats;
  // Presentations so far (saturating).
  uint64_t tick = 0;
  std::optional<size_t> last_presented;
  // Generator state, never 0.
  uint64_t rng = 1;
};

// Selection weights: age in presentations is capped here, and base weights
// below this count as it.
inline constexpr uint64_t kAgeCap = 16;
inline constexpr int32_t kMinWeight = 1;

class Selection {
 public:
  // One of `candidates`, or none when there are none. With two or more, every
  // occurrence of `avoid` (or, when none is given, of the clip last presented)
  // is dropped unless that leaves nothing; then only the least used remain,
  // and one is drawn by weight. Advances usage.rng once when it draws.
  // Candidates not below the clip count are ignored.
  static std::optional<size_t> choose(Usage& usage, std::span<const size_t> candidates,
                                      std::span<const Clip> clips, std::optional<size_t> avoid);
};

}  // namespace companion_core::selection

/*
 * Picks one clip from a list of candidates by narrowing the pool and then drawing by weight.
 * Indices without a clip or stats go first, then the clip to avoid, then those above the least
 * load. An empty pool returns before the draw, so the generator advances only when a clip is
 * chosen.
 */
#include "companion-core/selection.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "companion-core/xorshift.h"
#include "support/saturating.h"

namespace companion_core::selection {
namespace {

uint64_t load(const ClipStats& stats) {
  return support::saturating_add(stats.plays, stats.pending);
}

uint64_t weight(const Usage& usage, const ClipStats& stats, const Clip& clip) {
  const uint64_t since =
      usage.tick > stats.last_presented_tick ? usage.tick - stats.last_presented_tick : 0;
  const uint64_t age = std::min(support::saturating_add(since, 1), kAgeCap);
  return age * static_cast<uint64_t>(std::max(clip.base_weight, kMinWeight));
}

}  // namespace

std::optional<size_t> Selection::choose(Usage& usage, std::span<const size_t> candidates,
                                        std::span<const Clip> clips, std::optional<size_t> avoid) {
  const size_t known = std::min(clips.size(), usage.stats.size());
  std::vector<size_t> pool;
  pool.reserve(candidates.size());
  for (size_t c : candidates) {
    if (c < known) pool.push_back(c);
  }
  if (pool.empty()) return std::nullopt;

  // `avoid` replaces the last presented clip rather than joining it. A lone candidate is kept even
  // if shunned.
  const std::optional<size_t> shun = avoid ? avoid : usage.last_presented;
  if (pool.size() >= 2 && shun) {
    std::vector<size_t> kept;
    std::copy_if(pool.begin(), pool.end(), std::back_inserter(kept),
                 [&](size_t c) { return c != *shun; });
    if (!kept.empty()) pool = std::move(kept);
  }

  uint64_t least = std::numeric_limits<uint64_t>::max();
  for (size_t c : pool) least = std::min(least, load(usage.stats[c]));
  std::erase_if(pool, [&](size_t c) { return load(usage.stats[c]) != least; });

  std::vector<uint64_t> weights;
  weights.reserve(pool.size());
  uint64_t total = 0;
  for (size_t c : pool) {
    weights.push_back(weight(usage, usage.stats[c], clips[c]));
    total = support::saturating_add(total, weights.back());
  }

  // With weights 2 and 3 the total is 5: r = 1 takes the first clip, while r = 4 drops to 2 and
  // takes the second.
  uint64_t r = xorshift_step(usage.rng) % total;
  for (size_t i = 0; i < pool.size(); ++i) {
    if (r < weights[i]) return pool[i];
    r -= weights[i];
  }
  return pool.back();
}

}  // namespace companion_core::selection

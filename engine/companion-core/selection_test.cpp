/*
 * Pins down how selection chooses by fixing everything it reads: the usage record, the clip
 * weights and the generator state. Where the draw decides, state_drawing finds a state whose next
 * step lands on a wanted point of the weight line; where a rule alone must decide, a run of seeds
 * shows that the draw has no say. Fixture supplies eight equal, unused clips, which each test then
 * alters.
 */
#include "companion-core/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion-core/test_clips.h"
#include "companion-core/xorshift.h"

namespace companion_core::selection {
namespace {

using companion_core::testing::loop;

TEST(Xorshift, StepsWithThirteenSevenSeventeenAndNeverStartsAtZero) {
  uint64_t state = seed_state(0);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(seed_state(1), 1u);
  EXPECT_EQ(seed_state(239553), 239553u);
  // From 1 the three shifts give 8193, then 8257, then 1082269761.
  EXPECT_EQ(xorshift_step(state), 1082269761u);
  EXPECT_EQ(state, 1082269761u);
  EXPECT_EQ(xorshift_step(state), 1152992998833853505u);
}

std::vector<Clip> clips_with_weights(const std::vector<int32_t>& weights) {
  std::vector<Clip> clips;
  for (size_t i = 0; i < weights.size(); ++i) {
    clips.push_back(loop("c" + std::to_string(i), "A", weights[i]));
  }
  return clips;
}

// A generator state whose next draw is `r` modulo `total`, to aim a choice at
// a chosen point of the weight line.
uint64_t state_drawing(uint64_t r, uint64_t total) {
  // The step runs on a copy, so the seed returned is the state before the draw. The search has no
  // upper bound: `r` must be below `total`, or it never ends.
  for (uint64_t seed = 2;; ++seed) {
    uint64_t state = seed;
    if (xorshift_step(state) % total == r) return seed;
  }
}

struct Fixture {
  std::vector<Clip> clips = clips_with_weights(std::vector<int32_t>(8, 1));
  // Stats and clips both hold eight entries, because one index addresses both.
  Usage usage{std::vector<ClipStats>(8), 0, std::nullopt, 1};

  std::optional<size_t> choose(std::vector<size_t> candidates,
                               std::optional<size_t> avoid = std::nullopt) {
    return Selection::choose(usage, candidates, clips, avoid);
  }
};

TEST(Selection, EmptyListChoosesNothingAndKeepsTheGenerator) {
  Fixture f;
  EXPECT_EQ(f.choose({}), std::nullopt);
  EXPECT_EQ(f.usage.rng, 1u);
}

TEST(Selection, SingleCandidateIsChosenEvenWhenAvoided) {
  Fixture f;
  EXPECT_EQ(f.choose({5}, 5), 5u);
  // A lone candidate still costs one generator step, here from 1.
  EXPECT_EQ(f.usage.rng, 1082269761u);
}

TEST(Selection, AvoidsTheGivenClipOrElseTheLastPresented) {
  // A given `avoid` replaces the last presented clip, so in the second row clip 2 may repeat. The
  // fourth row drops both occurrences of 2, and the last keeps 2 because nothing else is left.
  const struct {
    std::vector<size_t> candidates;
    std::optional<size_t> last_presented;
    std::optional<size_t> avoid;
    size_t chosen;
  } cases[] = {
      {{2, 3}, 2, std::nullopt, 3}, {{2, 3}, 2, 3, 2},
      {{2, 3}, std::nullopt, 3, 2}, {{2, 3, 2}, 5, 2, 3},
      {{2, 2}, std::nullopt, 2, 2},
  };
  for (const auto& c : cases) {
    for (uint64_t seed = 1; seed < 20; ++seed) {
      Fixture f;
      f.usage.rng = seed;
      f.usage.last_presented = c.last_presented;
      EXPECT_EQ(f.choose(c.candidates, c.avoid), c.chosen) << "seed " << seed;
    }
  }
}

TEST(Selection, KeepsOnlyTheLeastLoaded) {
  Fixture f;
  // Load is plays plus pending: 3 + 0 for clip 1, 1 + 2 for clip 2 and 2 + 0 for clip 3.
  f.usage.stats[1] = {3, 0, 0};
  f.usage.stats[2] = {1, 0, 2};
  f.usage.stats[3] = {2, 0, 0};
  // Equal loads of 3, equal weights: both halves of the weight line are theirs.
  f.usage.rng = state_drawing(0, 2);
  EXPECT_EQ(f.choose({1, 2}), 1u);
  f.usage.rng = state_drawing(1, 2);
  EXPECT_EQ(f.choose({1, 2}), 2u);
  for (uint64_t seed = 1; seed < 20; ++seed) {
    f.usage.rng = seed;
    EXPECT_EQ(f.choose({1, 2, 3}), 3u);
  }
}

TEST(Selection, WeighsByCappedAgeTimesBaseWeight) {
  Fixture f;
  // Clip 0 comes first and owns draws 0 to 959 of 976; the other candidate owns 960 to 975. Draws
  // 959 and 960 therefore test both sides of the border.
  f.clips = clips_with_weights({60, 0, -5, 1, 1, 1, 1, 1});
  f.usage.tick = 20;
  // Fresh clips have the full age: 16 × 60 and 16 × 1.
  f.usage.rng = state_drawing(959, 976);
  EXPECT_EQ(f.choose({0, 1}), 0u);
  f.usage.rng = state_drawing(960, 976);
  EXPECT_EQ(f.choose({0, 1}), 1u);
  // A negative base weight counts as 1 as well.
  f.usage.rng = state_drawing(975, 976);
  EXPECT_EQ(f.choose({0, 2}), 2u);
}

TEST(Selection, AgeCountsPresentationsSinceTheLastOneUpToSixteen) {
  Fixture f;
  f.usage.tick = 40;
  // Age is the tick distance plus one, held between 1 and 16: 40 - 35 + 1 = 6, while 10 would give
  // 31 and is capped. A tick later than the current one, 50, counts as 1.
  const struct {
    uint64_t last_presented_tick;
    uint64_t age;
  } cases[] = {{40, 1}, {35, 6}, {25, 16}, {10, 16}, {0, 16}, {50, 1}};
  for (const auto& c : cases) {
    // Clip 3 has the given age, clip 4 age 16; both once presented.
    f.usage.stats[3] = {1, c.last_presented_tick, 0};
    f.usage.stats[4] = {1, 1, 0};
    const uint64_t total = c.age + 16;
    // Clip 3 owns the first `age` points. With age 6 the total is 22, so draw 5 is its last and
    // draw 6 is the first of clip 4.
    f.usage.rng = state_drawing(c.age - 1, total);
    EXPECT_EQ(f.choose({3, 4}), 3u) << c.last_presented_tick;
    f.usage.rng = state_drawing(c.age, total);
    EXPECT_EQ(f.choose({3, 4}), 4u) << c.last_presented_tick;
  }
}

TEST(Selection, IgnoresCandidatesOutsideTheCatalog) {
  Fixture f;
  // Valid indices are 0 to 7, so 8 is the first one outside; with no candidate left there is no
  // draw.
  EXPECT_EQ(f.choose({8, 100}), std::nullopt);
  EXPECT_EQ(f.usage.rng, 1u);
  EXPECT_EQ(f.choose({100, 6}), 6u);
}

}  // namespace
}  // namespace companion_core::selection

/*
 * These tests fix the accepted bounds, the seeded draw and the travel decision of `NaturalIdle`.
 * Seeds are constants, so the expected thresholds are the same on each run.
 */
#include "companion-core/behavior.h"

#include <gtest/gtest.h>

#include <cmath>

namespace companion_core::behavior {
namespace {

TEST(NaturalIdle, RefusesBoundsOutsideOneToThreeThousandSixHundred) {
  const struct {
    uint32_t min;
    uint32_t max;
    // Each limit is tried on both sides, and equal bounds are valid at 1, 60 and 3600.
    bool ok;
  } cases[] = {{0, 10, false},  {11, 10, false}, {1, 3601, false}, {3601, 3601, false},
               {1, 3600, true}, {60, 60, true},  {1, 1, true},     {3600, 3600, true}};
  for (const auto& c : cases) {
    auto idle = NaturalIdle::create(c.min, c.max, 7);
    EXPECT_EQ(idle.ok(), c.ok) << c.min << ".." << c.max;
    if (!idle.ok()) {
      EXPECT_EQ(idle.error(), "Invalid idle parameters");
    }
  }
}

TEST(NaturalIdle, DrawsTheSameFirstThresholdForSeedsZeroAndOne) {
  for (uint64_t seed : {0u, 1u}) {
    auto idle = NaturalIdle::create(30, 60, seed);
    ASSERT_TRUE(idle.ok());
    // 54 is the minimum 30 plus a remainder of 24 out of 31 possible values. Changing the seeding
    // or the generator step would alter it.
    EXPECT_EQ(idle->threshold(), 54.0);
  }
  // With equal bounds the range has one value, so the remainder is 0 for any seed.
  for (uint64_t seed : {0u, 5u, 239553u}) {
    auto fixed = NaturalIdle::create(60, 60, seed);
    ASSERT_TRUE(fixed.ok());
    EXPECT_EQ(fixed->threshold(), 60.0);
  }
}

TEST(NaturalIdle, EachNewPoseDrawsAWholeNumberWithinTheBounds) {
  auto idle = NaturalIdle::create(3, 5, 42);
  ASSERT_TRUE(idle.ok());
  // Indexed by the threshold itself, so six entries are needed to reach 5. The bounds are asserted
  // before indexing.
  bool seen[6] = {};
  for (int i = 0; i < 200; ++i) {
    idle->pose_changed();
    const double t = idle->threshold();
    ASSERT_EQ(t, std::floor(t));
    ASSERT_GE(t, 3.0);
    ASSERT_LE(t, 5.0);
    seen[static_cast<int>(t)] = true;
  }
  EXPECT_TRUE(seen[3] && seen[4] && seen[5]);
}

TEST(NaturalIdle, WantsToTravelOnceTheThresholdIsReachedAndTravelIsPossible) {
  auto idle = NaturalIdle::create(30, 60, 1);  // threshold 54
  ASSERT_TRUE(idle.ok());
  const struct {
    double seconds;
    bool can_travel;
    // The threshold is inclusive: 53.999 stays and 54 travels. No amount of waiting helps when
    // travel is impossible.
    bool travel;
  } cases[] = {{1e9, false, false}, {53.999, true, false}, {54, true, true}, {54.5, true, true}};
  for (const auto& c : cases) {
    const IntentContext context{std::nullopt, "A", c.seconds, c.can_travel};
    EXPECT_EQ(idle->intent(context), c.travel) << c.seconds;
  }
}

}  // namespace
}  // namespace companion_core::behavior

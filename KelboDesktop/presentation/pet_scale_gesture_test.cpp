/*
 * Checks the resize gesture by value: single steps with their limits, many small steps in a row,
 * and the change between active and inactive.
 */
#include "presentation/pet_scale_gesture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace presentation {
namespace {

TEST(PetScaleGesture, StepsScaleExponentiallyWithinTheAllowedSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double start;
    double delta;
    bool precise;
    bool inverted;
    std::optional<double> expected;
  };
  // Inverted, 10 pixels give -0.04 and 300 becomes 288. A delta of 1000 would give 4 but is cut to
  // 0.25, for 385. From 185, -100 is cut to -0.25, which would give about 144, so the lower bound
  // of 180 applies.
  const Case cases[] = {
      {"trackpad +10", 300, 10, true, false, 312},
      {"trackpad +10 inverted", 300, 10, true, true, 288},
      {"one wheel line", 300, 1, false, false, 312},
      {"step capped at 0.25", 300, 1000, true, false, std::round(300 * std::exp(0.25))},
      {"capped at 480", 470, 100, true, false, 480},
      {"capped at 180", 185, -100, true, false, 180},
      {"non-finite start: standard", nan, 0, true, false, 300},
      {"non-finite delta: nothing", 300, nan, true, false, std::nullopt},
      {"infinite delta: nothing", 300, INFINITY, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    PetScaleGesture gesture;
    gesture.begin(c.start);
    EXPECT_EQ(gesture.scroll(c.delta, c.precise, c.inverted), c.expected) << c.name;
  }
}

TEST(PetScaleGesture, SmallStepsAccumulateUnrounded) {
  PetScaleGesture gesture;
  gesture.begin(300);
  std::optional<double> last;
  // Each step is 0.25 × 0.004 = 0.001, or 300.3 after the first; ten of them reach 303.
  for (int i = 0; i < 10; ++i) last = gesture.scroll(0.25, true, false);
  // Each step alone rounds back to 300; together they reach 300 e^0.01.
  EXPECT_EQ(last, std::round(300 * std::exp(0.01)));
}

TEST(PetScaleGesture, OnlyAnActiveGestureScrollsAndEndsOnce) {
  PetScaleGesture gesture;
  // A default gesture is inactive, so scroll gives nothing until begin.
  EXPECT_EQ(gesture.scroll(10, true, false), std::nullopt);
  EXPECT_FALSE(gesture.end());
  gesture.begin(300);
  EXPECT_TRUE(gesture.isActive());
  EXPECT_TRUE(gesture.end());
  EXPECT_FALSE(gesture.end());
  EXPECT_TRUE(PetScaleGesture(true).isActive());
}

}  // namespace
}  // namespace presentation

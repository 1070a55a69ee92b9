/*
 * Checks the placement rules against numbers worked out by hand, mostly for a 300 x 300 window in
 * a visible frame that spans 0 to 1920 across and 40 to 1040 upwards. The bottom edge at 40 makes
 * a rule that forgets the frame's origin fail.
 */
#include "presentation/window_position_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace presentation {
namespace {

const Rect kVisible{0, 40, 1920, 1000};
const Size kPet{300, 300};

TEST(WindowPositionRules, FirstWindowSitsFortyPointsInsideTheBottomRight) {
  EXPECT_EQ(firstPetWindowFrame(kVisible), (Rect{1580, 80, 300, 300}));
  EXPECT_EQ(firstPetWindowFrame(std::nullopt), (Rect{860, 40, 300, 300}));
}

TEST(WindowPositionRules, SlotsRunRightToLeftThenBottomToTop) {
  // The step between slots is 300 + 20 = 320. Slot 0 is at x = 1920 - 24 - 300 = 1596 and y = 40 +
  // 24 = 64; slot 14, third row and fifth column, is at 1596 - 4 * 320 = 316 and 64 + 2 * 320 =
  // 704.
  const auto slotRects = windowSlots(kVisible, kPet);
  EXPECT_EQ(slotRects[0], (Rect{1596, 64, 300, 300}));
  EXPECT_EQ(slotRects[1], (Rect{1276, 64, 300, 300}));
  EXPECT_EQ(slotRects[4], (Rect{316, 64, 300, 300}));
  EXPECT_EQ(slotRects[5], (Rect{1596, 384, 300, 300}));
  EXPECT_EQ(slotRects[14], (Rect{316, 704, 300, 300}));
  // A visible frame too small for the window: its left and bottom edges win.
  for (const Rect& slot : windowSlots({10, 20, 200, 200}, kPet)) {
    EXPECT_EQ(slot.origin(), (Point{10, 20}));
  }
}

TEST(WindowPositionRules, FreeSlotAvoidsOccupiedFrames) {
  const auto slotRects = windowSlots(kVisible, kPet);
  std::vector<Rect> everySlot(slotRects.begin(), slotRects.end());
  std::vector<Rect> everySlotAndMoreOnTheFirst = everySlot;
  everySlotAndMoreOnTheFirst.push_back(slotRects[0]);
  struct Case {
    const char* name;
    std::vector<Rect> occupied;
    Rect expected;
  };
  // The small frame at x = 1575 grows to 1563...1597 and so meets both slot 1, which ends at 1576,
  // and slot 0, which begins at 1596. One point further left it ends exactly at 1596 and shares no
  // area with slot 0. With all slots taken each scores 90000, and the extra frame raises slot 0 to
  // 180000.
  const Case cases[] = {
      {"empty desktop: bottom right", {}, slotRects[0]},
      {"first taken: one slot left", {slotRects[0]}, slotRects[1]},
      {"grown by 12 it overlaps two slots", {Rect{1596 - 12 - 10 + 1, 64, 10, 10}}, slotRects[2]},
      {"a gap of exactly 12 is free", {Rect{1596 - 12 - 10, 64, 10, 10}}, slotRects[0]},
      {"all taken equally: the first", everySlot, slotRects[0]},
      {"all taken: the strictly least overlapped", everySlotAndMoreOnTheFirst, slotRects[1]},
  };
  for (const Case& c : cases) EXPECT_EQ(freeSlot(kVisible, kPet, c.occupied), c.expected) << c.name;
}

TEST(WindowPositionRules, CaptureThenRestoreKeepsTheOrigin) {
  const Point anchor{52.5, 3};
  for (const Point origin : {Point{1580, 80}, Point{0, 40}, Point{1234.5, 700.25}}) {
    const auto placement = captureFractions("main", kVisible, origin, anchor);
    const Point back = restoreOrigin(kVisible, restoreFractions(placement), anchor);
    // Dividing and multiplying back can round, so the origin is compared with a tolerance.
    EXPECT_NEAR(back.x, origin.x, 1e-9);
    EXPECT_NEAR(back.y, origin.y, 1e-9);
  }
  // Off the screen the fractions are not limited.
  const auto off = captureFractions("d", kVisible, {-200, 1100}, {0, 0});
  // The fractions are -200 / 1920, below 0, and (1100 - 40) / 1000 = 1.06.
  EXPECT_LT(off.x, 0);
  EXPECT_GT(off.y, 1);
}

TEST(WindowPositionRules, RestoreFractionsAreLimitedOrDefaulted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<pet_settings::WindowPlacement> placement;
    Point expected;
  };
  const Case cases[] = {
      {std::nullopt, {0.85, 0.06}},
      {pet_settings::WindowPlacement{"main", 1.7, -0.2}, {1, 0}},
      {pet_settings::WindowPlacement{"main", nan, nan}, {0.85, 0.06}},
      {pet_settings::WindowPlacement{"main", inf, 0.5}, {0.85, 0.5}},
      {pet_settings::WindowPlacement{"main", 0.25, -inf}, {0.25, 0.06}},
  };
  for (const Case& c : cases) EXPECT_EQ(restoreFractions(c.placement), c.expected);
  // 0.5 * 1920 - 150 = 810, and 40 + 0.5 * 1000 = 540.
  EXPECT_EQ(restoreOrigin(kVisible, {0.5, 0.5}, {150, 0}), (Point{810, 540}));
}

TEST(WindowPositionRules, ClampKeepsWindowsInsideTheVisibleFrame) {
  struct Case {
    Point origin;
    Size size;
    Point expected;
  };
  // The largest origin for the pet is 1920 - 300 = 1620 and 1040 - 300 = 740, so a window exactly
  // there stays put.
  const Case cases[] = {
      {{100, 100}, kPet, {100, 100}},   {{-50, 10}, kPet, {0, 40}},
      {{1800, 900}, kPet, {1620, 740}}, {{5, 5}, {3000, 2000}, {0, 40}},
      {{1620, 740}, kPet, {1620, 740}},
  };
  for (const Case& c : cases) EXPECT_EQ(clampedOrigin(kVisible, c.origin, c.size), c.expected);
}

}  // namespace
}  // namespace presentation

#include "design/popover_placement.h"

#include <gtest/gtest.h>

namespace design {
namespace {

// A 1000-point screen whose work area leaves 40 points at the bottom for a
// panel, and a 316 by 308 popover: the update popover's size.
const QRectF kPlacementArea(0, 0, 1600, 960);
const QSizeF kPopoverSize(316, 308);

struct PlacementCase {
  const char* name;
  QRectF anchor;
  PopoverSide side;
  PopoverSpacing spacing;
  QPointF expected;
};

TEST(PopoverPlacement, OpensOnItsSideOrFlipsOrMovesInsideTheWorkArea) {
  const PlacementCase cases[] = {
      {"room below: below, centred", {500, 100, 120, 30}, PopoverSide::below, {}, {402, 130}},
      {"button near the bottom: flipped above",
       {500, 800, 120, 27},
       PopoverSide::below,
       {},
       {402, 492}},
      {"exactly fits below", {500, 622, 120, 30}, PopoverSide::below, {}, {402, 652}},
      {"one point short below: above", {500, 623, 120, 30}, PopoverSide::below, {}, {402, 315}},
      {"room above: above", {500, 800, 120, 30}, PopoverSide::above, {}, {402, 492}},
      {"near the top: flipped below", {500, 100, 120, 30}, PopoverSide::above, {}, {402, 130}},
      {"near the left edge: moved right", {-40, 100, 120, 30}, PopoverSide::below, {}, {0, 130}},
      {"near the right edge: moved left",
       {1560, 100, 120, 30},
       PopoverSide::below,
       {},
       {1284, 130}},
      {"right of a sidebar entry", {0, 400, 200, 40}, PopoverSide::right, {}, {200, 266}},
      {"sidebar entry near the bottom: moved up",
       {0, 900, 200, 40},
       PopoverSide::right,
       {},
       {200, 652}},
      {"sidebar entry at the right edge: flipped left",
       {1400, 400, 200, 40},
       PopoverSide::right,
       {},
       {1084, 266}},
      {"gap and margin: above with the gap",
       {500, 800, 120, 30},
       PopoverSide::below,
       {12, 12},
       {402, 480}},
      {"gap and margin: kept off the edge",
       {-40, 100, 120, 30},
       PopoverSide::below,
       {12, 12},
       {12, 142}},
      // No room on either side: the side with more room, inside the area,
      // over the anchor.
      {"tall anchor, more room above", {500, 200, 120, 700}, PopoverSide::below, {}, {402, 0}},
      {"tall anchor, more room below", {500, 60, 120, 700}, PopoverSide::below, {}, {402, 652}},
  };
  for (const PlacementCase& c : cases) {
    const QRectF frame = popoverFrame(c.anchor, kPopoverSize, kPlacementArea, c.side, c.spacing);
    EXPECT_EQ(frame.topLeft(), c.expected) << c.name;
    EXPECT_EQ(frame.size(), kPopoverSize) << c.name;
    EXPECT_TRUE(kPlacementArea.contains(frame)) << c.name;
  }
}

TEST(PopoverPlacement, WorkAreaAwayFromTheOriginAndLargerPopovers) {
  // A second screen right of the first, with a panel along its top.
  const QRectF second(1600, 32, 1280, 992);
  EXPECT_EQ(popoverFrame({1610, 40, 80, 20}, kPopoverSize, second, PopoverSide::above).topLeft(),
            QPointF(1600, 60));
  // A popover larger than the work area keeps its top left corner inside.
  EXPECT_EQ(
      popoverFrame({500, 500, 10, 10}, {2000, 1200}, kPlacementArea, PopoverSide::below, {12, 12})
          .topLeft(),
      QPointF(12, 12));
}

}  // namespace
}  // namespace design

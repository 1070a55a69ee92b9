/*
 * Checks the panel's origin with a 284 x 132 panel and anchors worked out by hand, then the frame
 * used without a screen.
 */
#include "presentation/transient_panel_origin.h"

#include <gtest/gtest.h>

namespace presentation {
namespace {

TEST(TransientPanelOrigin, OpensBesideThePetInsideTheMargins) {
  const Rect visible{0, 40, 1920, 1000};
  const Size panel{284, 132};
  struct Case {
    const char* name;
    Rect anchor;
    Point expected;
  };
  // Centring gives x = 1000 + 150 - 142 = 1008. In the exact fit the anchor's top is at 884, so
  // the panel spans 896 to 1028, 12 below the visible top at 1040. With the anchor 12 higher it
  // would end at 1040, so it goes below: 596 - 12 - 132 = 452.
  const Case cases[] = {
      {"bottom of the screen: above", {1580, 80, 300, 300}, {1588, 392}},
      {"exactly fits above", {1000, 40 + 1000 - 12 - 132 - 12 - 300, 300, 300}, {1008, 896}},
      {"fits above only into the margin: below",
       {1000, 40 + 1000 - 132 - 12 - 300, 300, 300},
       {1008, 452}},
      {"near the top: below", {1000, 800, 300, 200}, {1008, 656}},
      {"far left: 12 inside", {-100, 80, 300, 300}, {12, 392}},
      {"far right: 12 inside", {1800, 80, 300, 300}, {1624, 392}},
      {"tall pet near the top: below", {1000, 900, 300, 150}, {1008, 756}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transientPanelOrigin(panel, c.anchor, visible), c.expected) << c.name;
  // A panel larger than the frame keeps its top left corner at the margins.
  EXPECT_EQ(transientPanelOrigin({500, 500}, {0, 0, 10, 10}, {0, 0, 400, 300}),
            (Point{12, 300 - 12 - 500}));
}

TEST(TransientPanelOrigin, WithoutAScreenTheAnchorIsGrown) {
  EXPECT_EQ(screenlessPanelFrame({100, 200, 300, 300}), (Rect{-200, 0, 900, 700}));
}

}  // namespace
}  // namespace presentation

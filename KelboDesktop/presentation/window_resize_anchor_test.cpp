#include "presentation/window_resize_anchor.h"

#include <gtest/gtest.h>

namespace presentation {
namespace {

TEST(WindowResizeAnchor, KeepsTheAnchorOnItsPointInsideTheVisibleFrame) {
  const WindowResizeAnchor anchor{{1000, 100}, {0, 40, 1920, 1000}};
  struct Case {
    Size size;
    Point contentAnchor;
    Rect expected;
  };
  const Case cases[] = {
      {{300, 300}, {150, 0}, {850, 100, 300, 300}},
      {{480, 480}, {240, 0}, {760, 100, 480, 480}},
      // Below the bottom edge: moved up onto it.
      {{300, 300}, {150, 100}, {850, 40, 300, 300}},
      // Past the right edge from another point.
      {{300, 300}, {-900, 0}, {1620, 100, 300, 300}},
      // Larger than the frame: its left and bottom edges win.
      {{2500, 1200}, {0, 0}, {0, 40, 2500, 1200}},
  };
  for (const Case& c : cases) EXPECT_EQ(anchor.frame(c.size, c.contentAnchor), c.expected);
}

}  // namespace
}  // namespace presentation

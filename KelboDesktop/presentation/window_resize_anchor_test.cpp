#include "presentation/window_resize_anchor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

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

// A frame as a window takes it: its top-left corner and its size in whole
// pixels of a 720-pixel-high screen counted from the top.
Rect onScreen(Rect frame) {
  const double top = std::round(720 - frame.maxY());
  const double height = std::round(frame.height);
  return {std::round(frame.x), 720 - top - height, std::round(frame.width), height};
}

// A pet's content and the point it stands on at `size`, as the crop of its
// canvas makes them: neither in whole points.
Size contentOf(double size) { return {0.8125 * size, 0.7169 * size}; }
Point anchorOf(double size) { return {0.4121 * size, 0.0371 * size}; }

const Rect kWorkArea{0, 30, 1280, 690};

// Resizes the window at `frame` to `size` as one change, as a wheel notch,
// a slider's drag or Reset Size does; its new frame.
Rect resized(KeptResizeAnchor& kept, Rect frame, double before, double size) {
  const WindowResizeAnchor anchor = kept.begin(frame, anchorOf(before), kWorkArea);
  const Rect placed = onScreen(anchor.frame(contentOf(size), anchorOf(size)));
  kept.placed(anchor, placed, anchorOf(size));
  return placed;
}

TEST(KeptResizeAnchor, PutsAWindowBackOnItsFrameThroughAnyNumberOfResizes) {
  struct Case {
    const char* name;
    Point origin;
    // One cycle, from 300 and back to it.
    std::vector<double> sizes;
    int cycles;
  };
  const Case cases[] = {
      {"wheel", {500.3, 200.6}, {288, 300}, 60},
      {"slider", {500, 200}, {330, 360, 410, 360, 300}, 10},
      {"reset", {71, 411}, {480, 300}, 10},
      // Each larger size is pushed up off the screen's foot.
      {"at the foot", {500, 30}, {480, 300}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptResizeAnchor kept;
    const Rect first = onScreen({c.origin, contentOf(300)});
    Rect frame = first;
    double size = 300;
    for (int cycle = 0; cycle < c.cycles; ++cycle) {
      for (const double next : c.sizes)
        frame = resized(kept, frame, std::exchange(size, next), next);
    }
    EXPECT_EQ(frame.x, first.x);
    EXPECT_EQ(frame.y, first.y) << "its bottom edge";
    EXPECT_EQ(frame.width, first.width);
    EXPECT_EQ(frame.height, first.height);
  }
}

TEST(KeptResizeAnchor, TakesThePointFromAWindowMovedOrChangedSinceItsLastResize) {
  KeptResizeAnchor kept;
  const Rect frame = resized(kept, onScreen({{500.4, 200.4}, contentOf(300)}), 300, 360);
  const Point anchor = anchorOf(360);
  const Point exact = kept.begin(frame, anchor, kWorkArea).point;
  EXPECT_NE(exact, (Point{frame.x + anchor.x, frame.y + anchor.y}));
  EXPECT_EQ(kept.begin(frame, anchor, kWorkArea).visibleFrame, kWorkArea);

  struct Case {
    const char* name;
    Rect frame;
    Point anchor;
  };
  const Case cases[] = {
      {"dragged", {frame.x + 40, frame.y - 3, frame.width, frame.height}, anchor},
      {"given other clips", frame, {anchor.x + 2, anchor.y}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept.begin(c.frame, c.anchor, kWorkArea).point,
              (Point{c.frame.x + c.anchor.x, c.frame.y + c.anchor.y}));
  }
}

}  // namespace
}  // namespace presentation

/*
 * Checks the sizes a view reports before it has a native window, when the pixel ratio counts as 2.
 */
#include "presentation/pet_view.h"

#include <gtest/gtest.h>

namespace presentation {
namespace {

TEST(PetView, WithoutANativeWindowTheCanvasHasTwoPixelsAPoint) {
  PetView view;
  if (view.handle() != nullptr) GTEST_SKIP() << "this platform gave the view a native window";
  EXPECT_EQ(view.canvasPixels(), QSize(600, 600));
  EXPECT_EQ(view.canvasAnchor(), (Point{150, 0}));
  EXPECT_EQ(view.resize(480.0), (Size{480, 480}));
  // 480 points at 2 pixels each.
  EXPECT_EQ(view.canvasPixels(), QSize(960, 960));
  EXPECT_EQ(view.title(), "KELBO");
}

}  // namespace
}  // namespace presentation

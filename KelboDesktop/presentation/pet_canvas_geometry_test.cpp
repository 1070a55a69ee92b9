/*
 * Checks the crop, anchor and canvas frame against values worked out by hand, for the defaults,
 * for one and two clips, and across resizes. Manifest bounds and anchors start at the top left,
 * while the expected values start at the bottom left.
 */
#include "presentation/pet_canvas_geometry.h"

#include <gtest/gtest.h>

namespace presentation {
namespace {

engine_bridge::PackedManifest manifest(int64_t canvas, engine_bridge::PackedManifest::Rect bounds,
                                       double ax, double ay) {
  engine_bridge::PackedManifest m;
  m.canvas = {canvas, canvas};
  m.contentBounds = bounds;
  m.anchor = {ax, ay};
  return m;
}

void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
  EXPECT_NEAR(actual.width, expected.width, 1e-9);
  EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

TEST(PetCanvasGeometry, DefaultsShowTheWholeCanvas) {
  PetCanvasGeometry geometry;
  EXPECT_EQ(geometry.resize(300), (Size{300, 300}));
  EXPECT_EQ(geometry.canvasAnchor(), (Point{150, 0}));
  EXPECT_EQ(geometry.canvasFrame(), (Rect{0, 0, 300, 300}));
  // No clips: nothing changes.
  EXPECT_EQ(geometry.configure({}, 420), (Size{420, 420}));
  // The 420 was only handed back; the stored size is still that of the resize above.
  EXPECT_EQ(geometry.logicalSize(), 300);
}

TEST(PetCanvasGeometry, CropIsTheGrownUnionOfEveryClip) {
  const engine_bridge::PackedManifest one = manifest(960, {100, 200, 300, 400}, 0.5, 1);
  PetCanvasGeometry geometry;
  const Size content = geometry.configure({&one}, 300);
  // Flipped, the bottom is 960 - 200 - 400 = 360. Growing by 19.2 on each side gives 80.8 and
  // 340.8, and adds 38.4 to width and height.
  expectRect(geometry.crop(), {80.8, 340.8, 338.4, 438.4});
  // The scale is 300 / 960 = 0.3125, and 338.4 * 0.3125 = 105.75.
  EXPECT_NEAR(content.width, 105.75, 1e-9);
  EXPECT_NEAR(content.height, 137, 1e-9);
  // The anchor (480, 0) lies below the crop.
  EXPECT_NEAR(geometry.canvasAnchor().x, 0.3125 * (480 - 80.8), 1e-9);
  EXPECT_NEAR(geometry.canvasAnchor().y, 0.3125 * -340.8, 1e-9);
  expectRect(geometry.canvasFrame(), {-80.8 * 0.3125, -340.8 * 0.3125, 300, 300});

  // The second clip widens the crop; its canvas and anchor are ignored.
  const engine_bridge::PackedManifest two = manifest(2000, {0, 900, 50, 60}, 0.1, 0.1);
  geometry.configure({&one, &two}, 480);
  // The second clip is flipped with the first one's canvas: 960 - 900 - 60 = 0. The union is then
  // 0 to 400 across and 0 to 760 up, before growth.
  expectRect(geometry.crop(), {-19.2, -19.2, 400 + 38.4, 760 + 38.4});
  EXPECT_NEAR(geometry.canvasAnchor().x, 0.5 * (480 + 19.2), 1e-9);
  EXPECT_EQ(geometry.logicalSize(), 480);
}

TEST(PetCanvasGeometry, ResizeKeepsTheAnchorInvariant) {
  const engine_bridge::PackedManifest clip = manifest(1024, {200, 100, 600, 900}, 0.5, 0.95);
  PetCanvasGeometry geometry;
  geometry.configure({&clip}, 300);
  for (double size : {180.0, 300.0, 480.0}) {
    const Size content = geometry.resize(size);
    const double scale = size / 1024;
    EXPECT_NEAR(content.width, scale * geometry.crop().width, 1e-9);
    EXPECT_NEAR(geometry.canvasAnchor().x, scale * (512 - geometry.crop().x), 1e-9);
    // An anchor 0.95 down from the top is 0.05 of the canvas up from the bottom.
    EXPECT_NEAR(geometry.canvasAnchor().y, scale * (0.05 * 1024 - geometry.crop().y), 1e-9);
  }
}

}  // namespace
}  // namespace presentation

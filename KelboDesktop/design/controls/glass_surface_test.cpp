#include "design/controls/glass_surface.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "design/brand.h"
#include "design/controls/controls_test_support.h"
#include "testing/contrast.h"

namespace design {
namespace {

using testing::at;
using testing::near;
using testing::over;
using testing::schemePalette;

TEST(GlassSurface, HairlineIsOneDevicePixelAndNeverWiderThanAPoint) {
  const struct {
    qreal scale;
    qreal width;
  } cases[] = {{0, 1}, {0.5, 1}, {1, 1}, {2, 0.5}, {3, 1.0 / 3}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(hairlineWidth(c.scale), c.width) << c.scale;
  EXPECT_DOUBLE_EQ(glassBorderOpacity(false), 0.06);
  EXPECT_DOUBLE_EQ(glassBorderOpacity(true), 0.24);
}

// A card of 200 × 120 points at (20, 20) painted over `background` at
// `scale` device pixels per point.
QImage paintCard(const GlassLook& look, const QColor& background) {
  QImage image(QSize(240, 170) * look.scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(look.scale);
  image.fill(background);
  QPainter painter(&image);
  paintGlassSurface(painter, QRectF(20, 20, 200, 120), look, schemePalette(look.scheme));
  return image;
}

struct SurfaceCase {
  ColorScheme scheme;
  qreal scale;
  bool contrast;
};

class GlassSurfacePixels : public ::testing::TestWithParam<SurfaceCase> {};

// The border is one device pixel of the ink at 0.06 (0.24 with increased
// contrast) over the fill, on the right edge near the bottom, where the
// rim's gradient has run out; the next device pixel in is the fill.
TEST_P(GlassSurfacePixels, BorderIsOneDevicePixelOfTheInkAtItsOpacity) {
  const SurfaceCase c = GetParam();
  const GlassLook look{true, c.scale, false, c.contrast, c.scheme};
  const QImage image = paintCard(look, Qt::red);
  const QPalette palette = schemePalette(c.scheme);
  const int y = static_cast<int>((140 - 20) * c.scale);
  const int edge = static_cast<int>(220 * c.scale) - 1;
  const QColor fill = image.pixelColor(edge - 20, y);
  EXPECT_TRUE(near(image.pixelColor(edge - 1, y), fill, 1));
  const QColor expected =
      over(palette.color(QPalette::WindowText), glassBorderOpacity(c.contrast), fill);
  EXPECT_TRUE(near(image.pixelColor(edge, y), expected, 4))
      << image.pixelColor(edge, y).name() << " expected " << expected.name();
}

INSTANTIATE_TEST_SUITE_P(SchemesScalesContrast, GlassSurfacePixels,
                         ::testing::Values(SurfaceCase{ColorScheme::light, 1, false},
                                           SurfaceCase{ColorScheme::light, 2, false},
                                           SurfaceCase{ColorScheme::light, 2, true},
                                           SurfaceCase{ColorScheme::dark, 1, true},
                                           SurfaceCase{ColorScheme::dark, 2, false}));

TEST(GlassSurface, FillIsOpaqueCanvasUnderReduceTransparencyAndOnASolidCanvas) {
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    const QPalette palette = schemePalette(scheme);
    const QColor canvas = Brand::canvas(palette);
    const bool dark = scheme == ColorScheme::dark;
    // Reduce transparency: the canvas alone, whatever lies below, on or off
    // a solid canvas.
    for (const bool solid : {false, true}) {
      const QImage image = paintCard({solid, 1, true, false, scheme}, Qt::red);
      EXPECT_TRUE(near(at(image, 120, 80), canvas, 1)) << at(image, 120, 80).name();
    }
    // On a solid canvas: the canvas under white at 0.025 (dark) or 0.78.
    const QImage solid = paintCard({true, 1, false, false, scheme}, Qt::red);
    EXPECT_TRUE(near(at(solid, 120, 80), over(Qt::white, dark ? 0.025 : 0.78, canvas), 2))
        << at(solid, 120, 80).name();
  }
}

// Nothing can blur what lies behind a card here, so nothing behind may read
// through it: the card over black and over white is the same to the eye,
// and the primary ink on it keeps a contrast of text.
TEST(GlassSurface, NothingBehindReadsThroughAndTheInkKeepsItsContrast) {
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    for (const bool solid : {false, true}) {
      for (const bool reduce : {false, true}) {
        const GlassLook look{solid, 1, reduce, false, scheme};
        const QImage overBlack = paintCard(look, Qt::black);
        const QImage overWhite = paintCard(look, Qt::white);
        // The card less its rounded corners and its rim.
        const QRect inside(40, 40, 160, 80);
        const double showing =
            testing_support::largestContrastBetween(overBlack, overWhite, inside);
        EXPECT_LT(showing, 1.02) << int(scheme) << solid << reduce;
        const QColor ink = schemePalette(scheme).color(QPalette::WindowText);
        for (const QImage* image : {&overBlack, &overWhite}) {
          EXPECT_GE(testing_support::contrastRatio(ink, at(*image, 120, 80)), 7)
              << int(scheme) << solid << reduce;
        }
      }
    }
  }
}

TEST(GlassSurface, ShadowFallsBelowTheCardAndIsDarkerInDark) {
  const auto shadowDepth = [](ColorScheme scheme) {
    const QImage image = paintCard({true, 1, false, false, scheme}, Qt::white);
    return 255 - at(image, 120, 142).red();
  };
  EXPECT_GT(shadowDepth(ColorScheme::light), 0);
  EXPECT_GT(shadowDepth(ColorScheme::dark), shadowDepth(ColorScheme::light));
  const QImage image = paintCard({true, 1, false, false, ColorScheme::light}, Qt::white);
  // Nothing far outside the shadow's reach.
  EXPECT_EQ(at(image, 120, 165), QColor(Qt::white));
}

TEST(GlassSurface, ContainerKeepsTheCardInsetAndRoomForTheShadow) {
  KelboSurface surface;
  surface.resize(300, 200);
  const QMargins margins = surface.contentsMargins();
  const QMargins shadow = KelboSurface::shadowMargins();
  EXPECT_EQ(margins.left(), 24 + shadow.left());
  EXPECT_EQ(margins.bottom(), 24 + shadow.bottom());
  EXPECT_EQ(surface.cardRect(), QRectF(8, 5, 284, 184));
}

}  // namespace
}  // namespace design

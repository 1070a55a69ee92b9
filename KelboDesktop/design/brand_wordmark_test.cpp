/*
 * Checks the wordmark's font, size policy, accessibility and ink for both placements, without
 * showing a window. The ink is tested by rendering the widget into an image and searching its
 * pixels.
 */
#include "design/brand_wordmark.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include "design/typography.h"

namespace design {
namespace {

TEST(BrandWordmark, SameTextInTheFontAndTrackingOfItsPlacementExposedAsAHeading) {
  BrandWordmark login(BrandWordmark::Placement::login);
  BrandWordmark sidebar(BrandWordmark::Placement::sidebar);
  EXPECT_EQ(login.wordmarkFont(),
            tracked(KelboTypography::loginBrand(), KelboTypography::loginBrandTracking));
  EXPECT_EQ(sidebar.wordmarkFont(),
            tracked(KelboTypography::sidebarBrand(), KelboTypography::sidebarBrandTracking));
  EXPECT_GT(login.sizeHint().width(), sidebar.sizeHint().width());
  EXPECT_EQ(login.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(login.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  for (BrandWordmark* wordmark : {&login, &sidebar}) {
    // Goes through Qt's own lookup, so it also proves that the constructor installed the factory.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(wordmark);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Heading);
    EXPECT_EQ(accessible->text(QAccessible::Name), "KELBO");
  }

  // It paints its text in the palette's ink.
  QPalette palette;
  palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  login.setPalette(palette);
  // No layout sizes this widget, so it takes its hint here; the image made next copies that size.
  login.resize(login.sizeHint());
  QImage image(login.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  login.render(&image);
  bool inked = false;
  for (int y = 0; y < image.height() && !inked; ++y) {
    for (int x = 0; x < image.width() && !inked; ++x) {
      // The match is exact, so it needs a pixel wholly covered by a letter. Smoothed edges mix
      // with the background and do not count.
      inked = image.pixelColor(x, y) == QColor(200, 0, 0);
    }
  }
  EXPECT_TRUE(inked);
}

}  // namespace
}  // namespace design

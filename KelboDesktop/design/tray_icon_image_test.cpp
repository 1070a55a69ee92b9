#include "design/tray_icon_image.h"

#include <gtest/gtest.h>

#include "design/brand.h"
#include "testing/contrast.h"

namespace design {
namespace {

using testing_support::inkContrast;

QColor blendedOver(const QColor& top, qreal opacity, const QColor& below) {
  const auto mix = [&](qreal a, qreal b) { return a * opacity + b * (1 - opacity); };
  return QColor::fromRgbF(mix(top.redF(), below.redF()), mix(top.greenF(), below.greenF()),
                          mix(top.blueF(), below.blueF()));
}

// The icon as a tray shows it: the pixmap of the tray's icon size.
QImage trayPixmap(std::optional<QColor> ink, int side) {
  return trayIcon(*Brand::trayIcon(), ink).pixmap(QSize(side, side)).toImage();
}

// Legible means a good part of the figure, its body or its outline, stands
// out from the panel: the best quarter of the covered pixels reaches 3:1.
TEST(TrayIconImage, WithoutColoursFromTheTrayTheFigureReadsOnDarkAndLightPanels) {
  ASSERT_TRUE(Brand::trayIcon());
  // tint2's default panel is black at 0.6 over what lies behind it.
  const struct {
    const char* name;
    QColor panel;
  } panels[] = {
      {"tint2's default over a black desktop", Qt::black},
      {"tint2's default over a grey desktop", blendedOver(Qt::black, 0.6, QColor(128, 128, 128))},
      {"tint2's default over a white desktop", blendedOver(Qt::black, 0.6, Qt::white)},
      {"a white panel", Qt::white},
      {"a light grey panel", QColor(230, 230, 230)},
  };
  for (int side : {16, 22, 24, 32}) {
    const QImage icon = trayPixmap(std::nullopt, side);
    ASSERT_EQ(icon.size(), QSize(side, side));
    for (const auto& p : panels) {
      const double contrast = inkContrast(icon, p.panel, 0.25);
      EXPECT_GE(contrast, 3) << p.name << " at " << side << " pixels";
      if (side == 24) RecordProperty(p.name, std::to_string(contrast));
    }
  }
}

// A tray that names its icons' colour gets the figure in it, whole and
// without an outline.
TEST(TrayIconImage, TheColourATrayAsksForFillsTheFigure) {
  ASSERT_TRUE(Brand::trayIcon());
  const QImage bare = Brand::trayIcon()->render(QSize(24, 24));
  for (const QColor ink : {QColor(Qt::white), QColor(Qt::black), QColor(200, 40, 60)}) {
    const QImage icon = trayPixmap(ink, 24).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const QColor seen = icon.pixelColor(x, y);
        ASSERT_NEAR(seen.alpha(), qAlpha(bare.pixel(x, y)), 1) << x << "," << y;
        if (seen.alpha() < 128) continue;
        ASSERT_NEAR(seen.red(), ink.red(), 2) << x << "," << y;
        ASSERT_NEAR(seen.green(), ink.green(), 2) << x << "," << y;
        ASSERT_NEAR(seen.blue(), ink.blue(), 2) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace design

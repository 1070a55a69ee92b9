/*
 * Checks the symbol set by rendering it and counting pixels, with no reference pictures. The tests
 * of the names and of the rendering both walk kNames, so a symbol added to or taken from the set
 * needs the same edit there. measure() sorts a picture's pixels with near() into the asked colour
 * and others, and the tests of colour, placement and unknown names judge by its counts. The last
 * test replaces Qt's process-wide message handler while it runs.
 */
#include "design/symbol_icons.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace design {
namespace {

// The names the views use.
const char* const kNames[] = {"apple.logo",
                              "arrow.clockwise",
                              "arrow.down",
                              "arrow.down.circle",
                              "chevron.backward",
                              "chevron.right",
                              "circle.dotted",
                              "dock.rectangle",
                              "ellipsis",
                              "exclamationmark.circle",
                              "eye.slash",
                              "info.circle",
                              "macwindow",
                              "pause.circle",
                              "pause.fill",
                              "person.fill",
                              "photo",
                              "play.fill",
                              "qrcode",
                              "sparkle",
                              "speaker.slash.fill",
                              "speaker.wave.2.fill",
                              "text.bubble",
                              "wifi.exclamationmark",
                              "xmark",
                              "house",
                              "house.fill",
                              "square.grid.2x2",
                              "square.grid.2x2.fill",
                              "gearshape",
                              "gearshape.fill",
                              "person.crop.circle",
                              "person.crop.circle.fill"};

// The two counts have different alpha floors, so some pixels fall in neither: at alpha 100 a pixel
// of the asked colour is not counted, while one of another colour is.
struct Coverage {
  int inColor = 0;     // mostly covered pixels of the colour
  int otherColor = 0;  // visible pixels of another colour
};

// The slack of 3 absorbs the rounding of premultiplied pixels, which store colour times alpha in 8
// bits. At alpha 64 a red of 186 is stored as 47 and comes back as 187.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3;
}

Coverage measure(const QImage& drawn, const QColor& color) {
  // ARGB32 keeps colour apart from alpha, so a half covered pixel of red 200 reads as 200, not as
  // 100.
  const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
  Coverage coverage;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Anti-aliased edges keep the colour, only less covered.
      if (pixel.alpha() >= 160 && near(pixel, color)) ++coverage.inColor;
      // Below alpha 64 the rounding of premultiplied colour grows past what near() allows, so
      // fainter pixels are left out.
      if (pixel.alpha() >= 64 && !near(pixel, color)) ++coverage.otherColor;
    }
  }
  return coverage;
}

TEST(SymbolIcons, TheSetHoldsExactlyTheNamesTheViewsUse) {
  QStringList expected;
  for (const char* name : kNames) expected << name;
  expected.sort();
  EXPECT_EQ(symbolNames(), expected);
}

// One pixel at alpha 160 or more is enough for inColor, as thin strokes at 11 pixels cover few
// pixels well. A symbol left in plain black fails even for the dark colour, whose channels of 20
// lie beyond the 3 that near() allows.
TEST(SymbolIcons, EverySymbolRendersInItsColourAtEachSize) {
  const QColor colors[] = {QColor(186, 117, 255), QColor(20, 20, 20), QColor(255, 255, 255)};
  for (const char* name : kNames) {
    for (int size : {11, 17, 20}) {
      for (const QColor& color : colors) {
        const QImage image = symbolImage(name, size, color);
        ASSERT_EQ(image.size(), QSize(size, size));
        const Coverage coverage = measure(image, color);
        EXPECT_GT(coverage.inColor, 0) << name << " at " << size;
        EXPECT_EQ(coverage.otherColor, 0) << name << " at " << size;
      }
    }
  }
}

TEST(SymbolIcons, DrawSymbolCentresTheSymbolInItsBoxAtTheDeviceScale) {
  QImage canvas(60, 40, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  drawSymbol(painter, "pause.fill", QRectF(0, 0, 30, 20), Qt::red);
  painter.end();
  // The 20-point square sits between x = 5 and 25 points, so 10 to 50 pixels.
  int left = canvas.width(), right = -1;
  // Finds the outermost columns with a visible pixel. On a blank canvas left stays 60 and right
  // stays -1, which would meet both bounds below; the count of red pixels is what rules that out.
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (qAlpha(canvas.pixel(x, y)) > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  EXPECT_GE(left, 10);
  // The square covers columns 10 to 49, so this bound leaves one column for rounding.
  EXPECT_LE(right, 50);
  EXPECT_GT(measure(canvas, Qt::red).inColor, 100);
}

TEST(SymbolIcons, AnUnknownNameDrawsNothingAndIsLoggedOnce) {
  // Static because a message handler is a plain function pointer: its lambda cannot capture, but
  // it can name a static.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (QLatin1String(context.category) == QLatin1String("kelbo.symbols")) warnings << message;
      });
  EXPECT_FALSE(hasSymbol("star.unknown"));
  for (int i = 0; i < 3; ++i) {
    const QImage image = symbolImage("star.unknown", 17, Qt::black);
    EXPECT_EQ(measure(image, Qt::black).inColor, 0);
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    drawSymbol(painter, "star.unknown", QRectF(0, 0, 20, 20), Qt::black);
    painter.end();
    // Comparing whole pictures is stricter than measure(), as even the faintest pixel fails.
    EXPECT_EQ(canvas, [] {
      QImage empty(20, 20, QImage::Format_ARGB32_Premultiplied);
      empty.fill(Qt::transparent);
      return empty;
    }());
  }
  // The checks above are EXPECTs, which carry on after a failure, so the previous handler is put
  // back in that case too.
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
}

}  // namespace
}  // namespace design

#include "design/fitted_line.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "design/word_wrap.h"

namespace design {
namespace {

// The font's size in its own unit (pixels when it has a pixel size).
qreal sizeOf(const QFont& font) {
  return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

QFont resized(QFont font, qreal size) {
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(size))));
  } else {
    font.setPointSizeF(size);
  }
  return font;
}

}  // namespace

FittedLine fitLine(const QString& text, const QFont& font, qreal width, qreal minimumScale) {
  const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
  if (natural <= width) return {font, text};
  const qreal size = sizeOf(font);
  const qreal floor = std::ceil(size * minimumScale);
  QFont shrunk = resized(font, std::max(floor, size * width / natural));
  // Glyph widths do not scale exactly with the size: step down while the
  // text is still too wide.
  while (QFontMetricsF(shrunk).horizontalAdvance(text) > width && sizeOf(shrunk) > floor) {
    shrunk = resized(shrunk, sizeOf(shrunk) - 1);
  }
  const QFontMetricsF metrics(shrunk);
  if (metrics.horizontalAdvance(text) <= width) return {shrunk, text};
  return {shrunk, metrics.elidedText(text, Qt::ElideRight, width)};
}

int wrappedLineCount(const QString& text, const QFont& font, qreal width) {
  return static_cast<int>(wrapLines(text, font, width).size());
}

}  // namespace design

#include "design/fitted_line.h"

#include <QFontMetricsF>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "design/icu_text.h"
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

QString withWholeWords(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString source(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<int32_t>(text.size()));
  words->setText(source);
  icu::UnicodeString joined;
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
    // Only words of kana and ideographs: words of other scripts break only
    // at spaces already, and spaces and punctuation keep their own rules.
    const bool word = words->getRuleStatus() >= UBRK_WORD_KANA;
    for (int32_t at = start; at < end; at = source.moveIndex32(at, 1)) {
      if (word && at > start) joined.append(static_cast<char16_t>(0x2060));
      joined.append(source.char32At(at));
    }
    start = end;
  }
  return fromIcu(joined);
}

}  // namespace design

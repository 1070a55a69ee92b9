/*
 * Builds the interface's fonts from the desktop's general font. Each token function keeps its font
 * in a static, so it stays as the desktop's font was at first use. tracked() and
 * weightedForScript() never alter the font they are given: they return a copy, which keeps the
 * shared tokens intact.
 */
#include "design/typography.h"

#include <QFontDatabase>
#include <QString>

#include <algorithm>

namespace design {

QFont systemFont(int pixelSize, std::optional<QFont::Weight> weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixelSize);
  if (weight) font.setWeight(*weight);
  return font;
}

QFont tracked(const QFont& font, qreal tracking) {
  QFont spaced = font;
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return spaced;
}

QFont weightedForScript(const QFont& font, const QString& text) {
  // Bold and heavier are left alone because setting Bold on a Black font would make it lighter.
  if (font.weight() < QFont::DemiBold || font.weight() >= QFont::Bold) return font;
  // One such character turns the whole text bold; an empty text keeps its font.
  const bool eastAsian = std::any_of(text.begin(), text.end(), [](QChar c) {
    const QChar::Script script = c.script();
    return script == QChar::Script_Han || script == QChar::Script_Hiragana ||
           script == QChar::Script_Katakana || script == QChar::Script_Hangul;
  });
  if (!eastAsian) return font;
  QFont bold = font;
  bold.setWeight(QFont::Bold);
  return bold;
}

namespace KelboTypography {

// Function-local statics: built on first use, thread-safe.
#define KELBO_FONT_TOKEN(name, ...)                    \
  const QFont& name() {                                \
    static const QFont font = systemFont(__VA_ARGS__); \
    return font;                                       \
  }

// Tokens without a weight keep the one the desktop's font comes with.
KELBO_FONT_TOKEN(pageTitle, 32, QFont::Black)
KELBO_FONT_TOKEN(sectionTitle, 13, QFont::DemiBold)
KELBO_FONT_TOKEN(cardTitle, 16, QFont::Bold)
KELBO_FONT_TOKEN(petName, 18, QFont::Bold)
KELBO_FONT_TOKEN(body, 13)
KELBO_FONT_TOKEN(label, 13, QFont::Medium)
KELBO_FONT_TOKEN(supporting, 12)
KELBO_FONT_TOKEN(caption, 11)
KELBO_FONT_TOKEN(sidebarBrand, 24, QFont::Black)
KELBO_FONT_TOKEN(loginBrand, 48, QFont::Black)
KELBO_FONT_TOKEN(brandTagline, 15, QFont::Medium)

#undef KELBO_FONT_TOKEN

const QFont& status() { return supporting(); }

}  // namespace KelboTypography
}  // namespace design

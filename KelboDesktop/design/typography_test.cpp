/*
 * Checks the font tokens against a table of sizes and weights, then the letter spacing of
 * tracked() and the switch to bold for East Asian text. Most checks read only what a QFont asks
 * for. Those through QFontInfo and QFontMetricsF look at the font Qt really picks, so they depend
 * on the fonts installed.
 */
#include "design/typography.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>

#include "design/layout_tokens.h"

namespace design {
namespace {

TEST(Typography, FontsHaveTheirPixelSizeAndWeightAndAreBuiltOnce) {
  struct Row {
    const char* name;
    const QFont& font;
    int pixelSize;
    QFont::Weight weight;
  };
  // Taken from the system font because tokens without a weight inherit whatever the desktop uses;
  // the size of 10 has no bearing on it.
  const QFont::Weight regular = systemFont(10).weight();
  const Row rows[] = {
      {"pageTitle", KelboTypography::pageTitle(), 32, QFont::Black},
      {"sectionTitle", KelboTypography::sectionTitle(), 13, QFont::DemiBold},
      {"cardTitle", KelboTypography::cardTitle(), 16, QFont::Bold},
      {"petName", KelboTypography::petName(), 18, QFont::Bold},
      {"body", KelboTypography::body(), 13, regular},
      {"label", KelboTypography::label(), 13, QFont::Medium},
      {"supporting", KelboTypography::supporting(), 12, regular},
      {"caption", KelboTypography::caption(), 11, regular},
      {"sidebarBrand", KelboTypography::sidebarBrand(), 24, QFont::Black},
      {"loginBrand", KelboTypography::loginBrand(), 48, QFont::Black},
      {"brandTagline", KelboTypography::brandTagline(), 15, QFont::Medium},
      {"guideTitle", KelboLoginLayout::guideTitle(), 22, QFont::Bold},
      {"storeBadge", KelboStoreBadge::title(), 17, QFont::DemiBold},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.font.pixelSize(), row.pixelSize) << row.name;
    EXPECT_EQ(row.font.weight(), row.weight) << row.name;
    EXPECT_EQ(row.font.letterSpacing(), 0) << row.name;
    // QFontInfo describes the matched font, so this fails if the size asked for is not the size
    // drawn.
    EXPECT_EQ(QFontInfo(row.font).pixelSize(), row.pixelSize) << row.name;
  }
  // Comparing addresses shows that one object is returned each time, and that status() is
  // supporting() itself, not an equal copy.
  EXPECT_EQ(&KelboTypography::pageTitle(), &KelboTypography::pageTitle());
  EXPECT_EQ(&KelboTypography::status(), &KelboTypography::supporting());
  EXPECT_EQ(KelboTypography::status(), KelboTypography::supporting());
}

// A spacing of -1.2 is -76.8 sixty-fourths, so a stored -77/64, about -1.203, is within the
// tolerance.
TEST(Typography, TrackingDrawsTheLettersCloser) {
  const QFont font = tracked(KelboTypography::loginBrand(), KelboTypography::loginBrandTracking);
  EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
  // Qt keeps letter spacing in 64ths of a pixel.
  EXPECT_NEAR(font.letterSpacing(), -1.2, 1.0 / 64);
  EXPECT_LT(QFontMetricsF(font).horizontalAdvance("KELBO"),
            QFontMetricsF(KelboTypography::loginBrand()).horizontalAdvance("KELBO"));
}

// Fonts for Han, kana and Hangul seldom have a semibold face: a semibold
// text in those scripts asks for bold, which the fonts draw or embolden.
TEST(Typography, SemiboldAsksForBoldForEastAsianText) {
  const QFont semibold = KelboTypography::sectionTitle();
  // Katakana, Hangul and Han in turn, each enough by itself to ask for bold.
  EXPECT_EQ(weightedForScript(semibold, QString::fromUtf8("サウンド")).weight(), QFont::Bold);
  EXPECT_EQ(weightedForScript(semibold, QString::fromUtf8("언어")).weight(), QFont::Bold);
  EXPECT_EQ(weightedForScript(semibold, QString::fromUtf8("声音")).weight(), QFont::Bold);
  EXPECT_EQ(weightedForScript(semibold, QStringLiteral("Sound")), semibold);
  // Other weights are the fonts' own to draw.
  EXPECT_EQ(weightedForScript(KelboTypography::body(), QString::fromUtf8("サウンド")),
            KelboTypography::body());
  EXPECT_EQ(weightedForScript(KelboTypography::label(), QString::fromUtf8("サウンド")),
            KelboTypography::label());
}

}  // namespace
}  // namespace design

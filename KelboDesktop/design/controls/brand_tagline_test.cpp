/*
 * Checks the tagline at three levels: the pure splitting function, the widget's texts and sizes,
 * and the pixels it paints. Small string tables written by the tests fix the wording, while the
 * language change uses the shipped texts. Expected widths are derived from the widget's own size
 * hint, so the tests do not depend on the metrics of a particular font.
 */
#include "design/controls/brand_tagline.h"

#include <gtest/gtest.h>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::FixtureStrings;
using testing::render;
using testing::TestWindow;

TEST(BrandTagline, RunsAroundTheMarkerUpperCasedWithTheLocale) {
  const QLocale english(QLocale::English);
  // Covers a marker in the middle, at the start, at the end, missing and doubled, and a letter
  // that grows when upper-cased. A missing marker still leaves the highlight run filled, though
  // the accessible label does not contain it.
  const struct {
    const char* tagline;
    TaglineRuns runs;
  } cases[] = {
      {"A pet that {highlight} here", {"A PET THAT ", "LIVES", " HERE", "A pet that lives here"}},
      {"{highlight} on your desktop", {"", "LIVES", " ON YOUR DESKTOP", "lives on your desktop"}},
      {"A pet that {highlight}", {"A PET THAT ", "LIVES", "", "A pet that lives"}},
      {"A pet on your desktop", {"A PET ON YOUR DESKTOP", "LIVES", "", "A pet on your desktop"}},
      {"one {highlight} two {highlight} three",
       {"ONE ", "LIVES", " TWO ", "one lives two lives three"}},
      {"straße {highlight}", {"STRASSE ", "LIVES", "", "straße lives"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(taglineRuns(c.tagline, "lives", english), c.runs) << c.tagline;
  }
  // The interface language's locale decides, not the system's.
  EXPECT_EQ(taglineRuns("{highlight}", "iyi", QLocale(QLocale::Turkish)).highlight, "İYİ");
  EXPECT_EQ(taglineRuns("{highlight}", "iyi", english).highlight, "IYI");
}

TEST(BrandTagline, ReadsItsTextsAndFollowsALanguageChange) {
  FixtureStrings fixture(
      "\"loginTagline\" = \"A pet that {highlight} on your desktop\";\n"
      "\"loginTaglineHighlight\" = \"lives\";\n");
  TestWindow window;
  window.setStrings(&fixture.strings());
  // A child on the stack must be declared after its parent: it is destroyed first and leaves the
  // window's child list, so the window does not delete it again.
  BrandTagline tagline(&window);
  EXPECT_EQ(tagline.runs().leading, "A PET THAT ");
  EXPECT_EQ(testing::accessible(tagline)->text(QAccessible::Name),
            "A pet that lives on your desktop");
  const QSize english = tagline.sizeHint();

  const auto strings = testing::shippedStrings();
  TestWindow shipped;
  shipped.setStrings(strings.get());
  BrandTagline other(&shipped);
  const QSize before = other.sizeHint();
  // No refresh call is needed before the next check, because sizeHint() and runs() read the texts
  // anew.
  strings->select("ja");
  EXPECT_NE(other.sizeHint(), before);
  EXPECT_EQ(other.runs().accessibleLabel,
            QString(strings->text(CopyKey::loginTagline))
                .replace("{highlight}", strings->text(CopyKey::loginTaglineHighlight)));
  EXPECT_GT(english.width(), 0);
}

TEST(BrandTagline, ShrinksTo85PercentThenElides) {
  FixtureStrings fixture(
      "\"loginTagline\" = \"A pet that {highlight} on your desktop\";\n"
      "\"loginTaglineHighlight\" = \"lives\";\n");
  TestWindow window;
  window.setStrings(&fixture.strings());
  BrandTagline tagline(&window);
  const int natural = tagline.sizeHint().width();
  tagline.resize(natural + 10, tagline.sizeHint().height());
  EXPECT_DOUBLE_EQ(tagline.fitScale(), 1);
  EXPECT_FALSE(tagline.isElided());
  // Cutting to a whole number makes the ratio slightly off: a natural width of 201 gives 180,
  // about 0.896, hence the tolerance of 0.01.
  tagline.resize(static_cast<int>(natural * 0.9), tagline.height());
  EXPECT_NEAR(tagline.fitScale(), 0.9, 0.01);
  EXPECT_FALSE(tagline.isElided());
  // Half the width asks for a scale near 0.5, well below the least one, so the scale stops at 0.85
  // and the text no longer fits.
  tagline.resize(natural / 2, tagline.height());
  EXPECT_DOUBLE_EQ(tagline.fitScale(), 0.85);
  EXPECT_TRUE(tagline.isElided());
}

TEST(BrandTagline, HighlightTakesTheGradientOrThePrimaryColourUnderContrast) {
  FixtureStrings fixture(
      "\"loginTagline\" = \"{highlight}\";\n\"loginTaglineHighlight\" = \"MMMM\";\n");
  const auto colouredPixels = [&](bool contrast) {
    // Must stay alive until the render below, since the contrast setting is read while painting;
    // leaving the lambda restores the defaults.
    const testing::ScopedAccessibility settings({.increasedContrast = contrast});
    TestWindow window;
    window.setStrings(&fixture.strings());
    BrandTagline tagline(&window);
    // At its hinted size the line is drawn at full scale and uncut.
    tagline.resize(tagline.sizeHint());
    const QImage image = render(tagline);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // The gradient runs from violet to coral: red well above green.
        coloured += pixel.red() - pixel.green() > 40 ? 1 : 0;
      }
    }
    return coloured;
  };
  // The exact count varies with the font, so just a low floor is checked.
  EXPECT_GT(colouredPixels(false), 20);
  EXPECT_EQ(colouredPixels(true), 0);
}

}  // namespace
}  // namespace design

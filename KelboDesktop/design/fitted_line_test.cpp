/*
 * Measures a text in the label font first and derives the tried widths from that, so the cases
 * follow the metrics of the font in use. One test drives fitLine through fitting, shrinking and
 * eliding. The other wraps a Japanese text with and without withLineEnds and compares where the
 * lines start.
 */
#include "design/fitted_line.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <algorithm>
#include <iterator>
#include <vector>

#include "design/line_starts_test_support.h"
#include "design/typography.h"
#include "design/word_wrap.h"

namespace design {
namespace {

TEST(FittedLine, ShrinksToTheFloorThenElides) {
  const QFont font = KelboTypography::label();
  const QString number = QStringLiteral("9,223,372,036,854,776,000%");
  const qreal natural = QFontMetricsF(font).horizontalAdvance(number);
  struct Case {
    const char* name;
    qreal width;
    bool shrunk;
    bool elided;
  };
  // The default floor is 0.7 of the size: 0.85 of the width is reached by shrinking alone, while
  // at 0.4 the text is still too wide at the floor and has to be cut.
  for (const Case& c : {Case{"room to spare", natural + 10, false, false},
                        Case{"a little short", natural * 0.85, true, false},
                        Case{"far too short", natural * 0.4, true, true}}) {
    SCOPED_TRACE(c.name);
    const FittedLine line = fitLine(number, font, c.width);
    EXPECT_LE(QFontMetricsF(line.font).horizontalAdvance(line.text), c.width);
    EXPECT_EQ(line.font.pixelSize() < font.pixelSize(), c.shrunk);
    // Holds because fitLine rounds its floor up: a 15-pixel font would stop at 11, not at 10.5 cut
    // down to 10.
    EXPECT_GE(line.font.pixelSize(), font.pixelSize() * kMinimumFittedScale);
    EXPECT_EQ(line.text != number, c.elided);
    if (c.elided) {
      EXPECT_TRUE(line.text.endsWith(QChar(0x2026))) << line.text.toStdString();
      // Without the one-character ellipsis, the rest must be an unaltered beginning of the number.
      EXPECT_TRUE(number.startsWith(line.text.chopped(1)));
    }
  }
  // Without room to shrink it only elides.
  const FittedLine name = fitLine(number, font, natural * 0.85, 1);
  // A scale of 1 puts the floor at the full size, so the step-down loop has nowhere to go.
  EXPECT_EQ(name.font, font);
  EXPECT_NE(name.text, number);
}

using design::testing::lineStarts;

TEST(WholeWords, JapaneseBreaksOnlyBetweenWordsAndOtherTextIsLeftAlone) {
  const QFont font = KelboTypography::label();
  const QString download = QString::fromUtf8("App Store からダウンロード");
  const QString english = QStringLiteral("Get It on Google Play");
  EXPECT_EQ(withLineEnds(english, font, 40), english);
  // Inside "から" (10, 11) or "ダウンロード" (12 to 17) no line may start,
  // down to the width of the longest word.
  const qsizetype inside[] = {11, 13, 14, 15, 16, 17};
  const QFontMetricsF metrics(font);
  const qreal natural = metrics.horizontalAdvance(download);
  // The part from offset 12 is the longest word. The extra pixel keeps rounding from forcing a
  // break inside it.
  const qreal longestWord = metrics.horizontalAdvance(download.mid(12)) + 1;
  for (qreal width = natural; width >= longestWord; width -= 4) {
    SCOPED_TRACE(width);
    const QString ended = withLineEnds(download, font, width);
    // Only separators may be added. lineStarts leaves them out of its offsets too, so `inside`
    // fits both texts.
    EXPECT_EQ(QString(ended).remove(QChar::LineSeparator), download);
    for (qsizetype start : lineStarts(ended, font, width)) {
      EXPECT_EQ(std::count(std::begin(inside), std::end(inside), start), 0) << start;
    }
  }
  // Qt alone breaks inside a word at some width: the test can see the fault.
  bool brokeInside = false;
  for (qreal width = natural; width >= longestWord; width -= 4) {
    for (qsizetype start : lineStarts(download, font, width)) {
      brokeInside |= std::count(std::begin(inside), std::end(inside), start) > 0;
    }
  }
  EXPECT_TRUE(brokeInside);
}

}  // namespace
}  // namespace design

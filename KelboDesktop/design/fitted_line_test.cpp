#include "design/fitted_line.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "design/typography.h"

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
  for (const Case& c : {Case{"room to spare", natural + 10, false, false},
                        Case{"a little short", natural * 0.85, true, false},
                        Case{"far too short", natural * 0.4, true, true}}) {
    SCOPED_TRACE(c.name);
    const FittedLine line = fitLine(number, font, c.width);
    EXPECT_LE(QFontMetricsF(line.font).horizontalAdvance(line.text), c.width);
    EXPECT_EQ(line.font.pixelSize() < font.pixelSize(), c.shrunk);
    EXPECT_GE(line.font.pixelSize(), font.pixelSize() * kMinimumFittedScale);
    EXPECT_EQ(line.text != number, c.elided);
    if (c.elided) {
      EXPECT_TRUE(line.text.endsWith(QChar(0x2026))) << line.text.toStdString();
      EXPECT_TRUE(number.startsWith(line.text.chopped(1)));
    }
  }
  // Without room to shrink it only elides.
  const FittedLine name = fitLine(number, font, natural * 0.85, 1);
  EXPECT_EQ(name.font, font);
  EXPECT_NE(name.text, number);
}

}  // namespace
}  // namespace design

#include "design/controls/limited_text.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QVBoxLayout>

#include "design/controls/controls_test_support.h"
#include "design/controls/shown_text_test_support.h"
#include "design/typography.h"

namespace design {
namespace {

using testing::render;

const QString kEmoji = QString::fromUtf8("\U0001F351");

TEST(LimitedText, KeepsAtMostTheCapNeverSplittingACharacter) {
  const QString many(kMaxShownText, QLatin1Char('x'));
  const struct {
    const char* name;
    QString text;
    QString kept;
  } cases[] = {
      {"short", "Pip", "Pip"},
      {"exactly the cap", many, many},
      {"one over", many + "y", many},
      {"a pair across the cut", many.left(kMaxShownText - 1) + kEmoji,
       many.left(kMaxShownText - 1)},
      {"a pair just inside", many.left(kMaxShownText - 2) + kEmoji + "z",
       many.left(kMaxShownText - 2) + kEmoji},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capped(c.text), c.kept) << c.name;
    LimitedText text(KelboTypography::body(), 2, LimitedText::Tone::primary);
    text.setText(c.text);
    EXPECT_EQ(text.text(), c.kept) << c.name;
    EXPECT_EQ(text.accessibleText(), c.kept) << c.name;
  }
}

// UTF-8 is converted only as far as the cap reaches, whatever the width of
// its characters, and a sequence cut by that never shows.
TEST(LimitedText, CapsUtf8WithoutReadingAllOfIt) {
  const struct {
    const char* name;
    std::string unit;
    qsizetype units;  // UTF-16 units of one `unit`
  } cases[] = {
      {"one byte", "a", 1},
      {"two bytes", "\xC3\xA9", 1},
      {"three bytes", "\xE3\x81\x82", 1},
      {"four bytes", "\xF0\x9F\x8D\x91", 2},
      {"invalid bytes", "\xFF", 1},
  };
  for (const auto& c : cases) {
    std::string text;
    for (qsizetype index = 0; index < 3 * kMaxShownText; ++index) text += c.unit;
    const QString kept = capped(std::string_view(text));
    EXPECT_EQ(kept.size(), kMaxShownText - kMaxShownText % c.units) << c.name;
    EXPECT_EQ(kept, capped(QString::fromStdString(text))) << c.name;
  }
  EXPECT_EQ(capped(std::string_view("Momo \xF0\x9F\x8D\x91")), "Momo " + kEmoji);
}

// Lines at a width: wrapped, line feeds ending lines, at most the limit;
// an empty text still takes one line's height.
TEST(LimitedText, WrapsToItsWidthUpToItsLines) {
  const QFont& font = KelboTypography::body();
  const QFontMetricsF metrics(font);
  const QString word = "Biscuit";
  // Room for one word, or for ten W.
  const int wordLine = static_cast<int>(std::ceil(metrics.horizontalAdvance(word))) + 2;
  const int tenW = static_cast<int>(std::ceil(10 * metrics.horizontalAdvance('W'))) + 1;
  const QString five = QStringList(5, word).join(' ');
  const QString paragraphs = "Mochi learned a trick.\n\nMore soon!";
  const struct {
    const char* name;
    QString text;
    int maxLines;
    int width;
    int lines;
  } cases[] = {
      {"fits", word, 2, 400, 1},
      {"a word a line", five, 0, wordLine, 5},
      {"cut at the limit", five, 2, wordLine, 2},
      {"a word wider than the line breaks anywhere", QString(60, 'W'), 0, tenW, 6},
      {"line feeds end lines", paragraphs, 0, 400, 3},
      {"a line feed under the limit", paragraphs, 1, 400, 1},
      {"empty", "", 3, 400, 0},
      {"no width", five, 3, 0, 0},
  };
  for (const auto& c : cases) {
    LimitedText text(font, c.maxLines, LimitedText::Tone::primary);
    text.setText(c.text);
    EXPECT_EQ(text.lineCount(c.width), c.lines) << c.name;
    EXPECT_EQ(text.heightForWidth(c.width), LimitedText::linesHeight(font, std::max(1, c.lines)))
        << c.name;
  }
  // The height of lines is whole lines of the font, rounded up.
  EXPECT_EQ(LimitedText::linesHeight(font, 3),
            static_cast<int>(std::ceil(3 * metrics.lineSpacing())));
}

// A text cut at its last line ends in an ellipsis: what follows the cut
// never shows, the cut line differs from the same line shown whole, and
// nothing is drawn below the last line it may show.
TEST(LimitedText, ElidesTheLastLineWhenTheTextGoesOn) {
  const QString opening = "A name long enough to wrap onto more lines than two in the header";
  const auto draw = [&](const QString& content, int maxLines, int height = 0) {
    LimitedText text(KelboTypography::cardTitle(), maxLines, LimitedText::Tone::primary);
    text.setText(content);
    text.resize(160, height > 0 ? height : text.heightForWidth(160));
    return render(text);
  };
  for (int maxLines : {1, 2}) {
    SCOPED_TRACE(maxLines);
    const QImage cut = draw(opening + " of a sheet", maxLines);
    EXPECT_EQ(cut, draw(opening + " of another", maxLines));
    const QImage whole = draw(opening + " of a sheet", 0);
    EXPECT_NE(cut, whole.copy(0, 0, whole.width(), cut.height()));
    const QImage tall = draw(opening, maxLines, 200);
    const QImage below = tall.copy(0, cut.height(), tall.width(), tall.height() - cut.height());
    QImage blank(below.size(), below.format());
    blank.setDevicePixelRatio(below.devicePixelRatio());
    blank.fill(Qt::white);
    EXPECT_EQ(below, blank);
  }
  // A paragraph that a layout gives less than its lines draws those it
  // holds, the last one elided, none cut by its bottom edge.
  LimitedText squeezed(KelboTypography::cardTitle(), 0, LimitedText::Tone::primary);
  squeezed.setText(opening);
  squeezed.resize(160, LimitedText::linesHeight(KelboTypography::cardTitle(), 2));
  ASSERT_GT(squeezed.lineCount(160), 2);
  const QStringList lines = squeezed.shownLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back();
}

// A paragraph (no line limit) prefers a readable measure and is never
// squeezed below its lines; a limited text prefers its natural width and
// may give all but one line to a tight layout.
TEST(LimitedText, SizesAParagraphAndALabel) {
  const QFont& font = KelboTypography::body();
  const QString longText = QStringList(40, "word").join(' ');
  const int natural = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(longText)));
  const int line = LimitedText::linesHeight(font, 1);
  ASSERT_GT(natural, 400);

  LimitedText paragraph(font, 0, LimitedText::Tone::secondary);
  paragraph.setText(longText);
  EXPECT_EQ(paragraph.sizeHint(), QSize(400, line));
  paragraph.resize(120, 10);
  EXPECT_EQ(paragraph.minimumSizeHint(), QSize(0, paragraph.heightForWidth(120)));
  EXPECT_GT(paragraph.minimumSizeHint().height(), 3 * line);

  LimitedText label(font, 3, LimitedText::Tone::secondary);
  label.setText(longText);
  EXPECT_EQ(label.sizeHint(), QSize(natural, line));
  label.resize(120, 10);
  EXPECT_EQ(label.minimumSizeHint(), QSize(0, line));

  // In a layout each takes the height of the lines it wraps to.
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* first = new LimitedText(font, 0, LimitedText::Tone::primary);
  auto* second = new LimitedText(font, 2, LimitedText::Tone::primary);
  first->setText(longText);
  second->setText(longText);
  layout->addWidget(first);
  layout->addWidget(second);
  layout->addStretch(1);
  column.resize(200, 600);
  column.show();
  QApplication::processEvents();
  EXPECT_EQ(first->height(), first->heightForWidth(200));
  EXPECT_EQ(second->height(), LimitedText::linesHeight(font, 2));
}

// Centred in a column that is as tall as its height for its width, a
// paragraph narrower than the column still gets the height of the lines it
// wraps to at its own width: its row measures it at that width, where the
// column's alignment would measure it at the column's and cut a line.
TEST(LimitedText, ACentredParagraphKeepsTheLinesOfItsOwnWidth) {
  const QFont& font = KelboTypography::body();
  QString words = "word";
  while (QFontMetricsF(font).horizontalAdvance(words) < 500) words += " word";
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* text = new LimitedText(font, 0, LimitedText::Tone::secondary);
  text->setText(words);
  layout->addLayout(centredRow(text));
  for (int width : {700, 300}) {
    SCOPED_TRACE(width);
    column.resize(width, column.heightForWidth(width));
    column.show();
    QApplication::processEvents();
    EXPECT_EQ(text->width(), std::min(width, 400));
    EXPECT_EQ(text->x(), (width - text->width()) / 2);
    EXPECT_GE(text->lineCount(text->width()), 2);
    testing::expectNoLineCut(*text, &column);
  }
}

// A text in its tone's colour; a restyle takes a new font and line limit.
TEST(LimitedText, DrawsInItsToneAndRestyles) {
  const auto inkOf = [](LimitedText& text) {
    text.resize(200, text.heightForWidth(200));
    const QImage image = render(text, Qt::white);
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
  };
  LimitedText primary(KelboTypography::cardTitle(), 1, LimitedText::Tone::primary);
  LimitedText secondary(KelboTypography::cardTitle(), 1, LimitedText::Tone::secondary);
  primary.setText("Home");
  secondary.setText("Home");
  EXPECT_LT(inkOf(primary) + 60, inkOf(secondary));

  LimitedText text(KelboTypography::body(), 2, LimitedText::Tone::primary);
  text.setText(QStringList(30, "word").join(' '));
  text.restyle(KelboTypography::cardTitle(), 7);
  EXPECT_EQ(text.font(), KelboTypography::cardTitle());
  EXPECT_EQ(text.maxLines(), 7);
  EXPECT_GT(text.lineCount(120), 2);
}

}  // namespace
}  // namespace design

#include "design/word_wrap.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <vector>

#include "design/line_starts_test_support.h"
#include "design/typography.h"

namespace design {
namespace {

using testing::cutsAWord;

// The lines a painter wrapping by itself (Qt::TextWordWrap) draws `text`
// in at `width`, line separators taken out.
QStringList paintedLines(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
  }
  layout.endLayout();
  return lines;
}

struct Sample {
  const char* name;
  QString text;
  // Words no line may start inside of, down to the width of the widest.
  std::vector<QString> whole;
  // Whether Qt alone cuts one of them at some width.
  bool qtCuts = true;
  // A narrower width the lines need not keep the words whole at.
  QString floor = {};
};

std::vector<Sample> samples() {
  return {
      {"Thai, restart to update",
       QString::fromUtf8("รีสตาร์ตเพื่ออัปเดต"),
       {QString::fromUtf8("รีสตาร์ต"), QString::fromUtf8("เพื่อ"), QString::fromUtf8("อัปเดต")}},
      {"Thai, restart later",
       QString::fromUtf8("คุณใช้ KELBO ต่อได้ และค่อยรีสตาร์ตภายหลัง"),
       {QString::fromUtf8("รีสตาร์ต"), QString::fromUtf8("KELBO"), QString::fromUtf8("ต่อ")}},
      {"Thai, on the desktop",
       QString::fromUtf8("สัตว์เลี้ยงตัวนี้ยังออกมาบนเดสก์ท็อปไม่ได้"),
       {QString::fromUtf8("เดสก์ท็อป")},
       false},
      {"Thai, come back",
       QString::fromUtf8("สัตว์เลี้ยง แล้วกลับมาลงชื่อเข้าใช้ที่นี่อีกครั้ง"),
       {QString::fromUtf8("แล้ว"), QString::fromUtf8("กลับ")},
       false,
       // ICU's dictionary splits these two as "แล้วก / ลับ", libthai's as
       // the words they are: narrower, only ICU's end is left.
       QString::fromUtf8("แล้วกลับ")},
      {"Japanese",
       QString::fromUtf8("アップデートの準備ができました"),
       {QString::fromUtf8("アップデート"), QString::fromUtf8("準備")}},
      {"English",
       QStringLiteral("Restart to Update when you are ready"),
       {QStringLiteral("Restart"), QStringLiteral("Update")},
       false},
  };
}

// At every width from the text's own down to its widest word: the lines
// hold the whole text in order, each fits the width, and none starts inside
// a word; a painter given the text with its line ends draws these lines. Qt's own wrapping cuts a
// Thai or Japanese word at some width in the sweep, so the test sees the fault.
TEST(WordWrap, LinesBreakBetweenWordsInEveryScript) {
  const QFont font = KelboTypography::label();
  const QFontMetricsF metrics(font);
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    qreal widest = metrics.horizontalAdvance(sample.floor);
    for (const QString& word : sample.whole) {
      widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    bool qtCut = false;
    for (qreal width = metrics.horizontalAdvance(sample.text); width > widest + 1; width -= 3) {
      SCOPED_TRACE(width);
      QString joined;
      QStringList shownLines;
      for (const WrappedLine& line : wrapLines(sample.text, font, width)) {
        EXPECT_EQ(line.start, joined.size());
        const QString shown = sample.text.mid(line.start, line.length);
        joined += shown;
        shownLines << shown;
        EXPECT_LE(metrics.horizontalAdvance(shown.trimmed()), width) << shown.toStdString();
        EXPECT_FALSE(cutsAWord(sample.text, sample.whole, line.start)) << shown.toStdString();
      }
      EXPECT_EQ(joined, sample.text);
      EXPECT_EQ(paintedLines(withLineEnds(sample.text, font, width), font, width), shownLines);
      for (const qsizetype start : testing::lineStarts(sample.text, font, width)) {
        qtCut |= cutsAWord(sample.text, sample.whole, start);
      }
    }
    EXPECT_EQ(qtCut, sample.qtCuts) << "Qt alone cuts a word";
  }
}

// A word longer than the line is broken anywhere, every line fitting; line
// feeds end lines; nothing is laid out without text or width; and a limit
// of lines keeps one line more when the text goes on.
TEST(WordWrap, LongWordsLineFeedsAndLimits) {
  const QFont font = KelboTypography::label();
  const QFontMetricsF metrics(font);
  const QString restart = QString::fromUtf8("รีสตาร์ตเพื่ออัปเดต");
  const qreal narrow = metrics.horizontalAdvance(QString::fromUtf8("รีสตา"));
  const std::vector<WrappedLine> broken = wrapLines(restart, font, narrow);
  ASSERT_GE(broken.size(), 3u);
  QString joined;
  for (const WrappedLine& line : broken) {
    EXPECT_LE(metrics.horizontalAdvance(restart.mid(line.start, line.length)), narrow);
    joined += restart.mid(line.start, line.length);
  }
  EXPECT_EQ(joined, restart);

  const QString fed = QString::fromUtf8("รีสตาร์ต\nเพื่ออัปเดต");
  EXPECT_EQ(wrapLines(fed, font, 1000), (std::vector<WrappedLine>{{0, 9}, {9, 11}}));
  EXPECT_TRUE(wrapLines(QString(), font, 100).empty());
  EXPECT_TRUE(wrapLines(restart, font, 0).empty());
  EXPECT_EQ(wrapLines(restart, font, narrow, 1).size(), 2u);
}

}  // namespace
}  // namespace design

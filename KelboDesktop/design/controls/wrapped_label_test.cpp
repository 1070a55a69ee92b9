#include "design/controls/wrapped_label.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "design/controls/controls_test_support.h"
#include "design/controls/whole_word_heading.h"
#include "design/line_starts_test_support.h"
#include "design/typography.h"

namespace design {
namespace {

using testing::cutsAWord;
using testing::lineStarts;

struct Sample {
  const char* name;
  QString text;
  // Words no line may start or end inside of, down to the width of the
  // widest.
  std::vector<QString> whole;
  // Whether a plain word-wrapped QLabel cuts one of them at some width.
  bool qlabelCuts;
};

// A label in a column of a layout, as the pages hold them.
struct Column {
  QWidget window;
  QVBoxLayout* layout = new QVBoxLayout(&window);

  explicit Column(QLabel* label) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addStretch(1);
  }

  void setWidth(int width) {
    window.resize(width, 2000);
    layout->invalidate();
    layout->activate();
  }
};

// What `label` draws: its text with the line ends it chose, or as written.
QString drawn(const QLabel& label) {
  const auto* wrapped = qobject_cast<const WrappedLabel*>(&label);
  return wrapped ? wrapped->shownText() : label.text();
}

// The lines `label` shows at its width: where each starts in its text as
// written, as a painter wrapping by itself lays out what the label draws.
std::vector<qsizetype> shownStarts(const QLabel& label) {
  return lineStarts(drawn(label), label.font(), label.contentsRect().width());
}

// The height of those lines, each as tall as the fonts it draws in.
qreal shownHeight(const QLabel& label) {
  QTextLayout layout(drawn(label), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label.contentsRect().width());
    height += line.height();
  }
  layout.endLayout();
  return height;
}

// At every width from the text's own down to its widest word, in a layout:
// no line starts (so none ends) inside a word, the label is as tall as the
// lines it shows, and it is announced as written. A plain QLabel in its
// place cuts a Thai and a Japanese word: Qt wraps those itself.
TEST(WrappedLabel, BreaksBetweenWordsAndIsAsTallAsItsLinesInEveryScript) {
  const QFont font = KelboTypography::label();
  const QFontMetricsF metrics(font);
  const Sample samples[] = {
      {"Thai, restart to update",
       QString::fromUtf8("รีสตาร์ตเพื่ออัปเดต"),
       {QString::fromUtf8("รีสตาร์ต"), QString::fromUtf8("เพื่อ"), QString::fromUtf8("อัปเดต")},
       true},
      {"Thai, restart later",
       QString::fromUtf8("คุณใช้ KELBO ต่อได้ และค่อยรีสตาร์ตภายหลัง"),
       {QString::fromUtf8("รีสตาร์ต"), QString::fromUtf8("KELBO"), QString::fromUtf8("ต่อ")},
       true},
      {"Japanese",
       QString::fromUtf8("アップデートの準備ができました"),
       {QString::fromUtf8("アップデート"), QString::fromUtf8("準備")},
       true},
      {"English",
       QStringLiteral("Restart to Update when you are ready"),
       {QStringLiteral("Restart"), QStringLiteral("Update")},
       false},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.name);
    auto* label = new WrappedLabel(sample.text);
    label->setFont(font);
    Column column(label);
    auto* plain = new QLabel(sample.text);
    plain->setFont(font);
    plain->setWordWrap(true);
    Column plainColumn(plain);
    qreal widest = 0;
    for (const QString& word : sample.whole) {
      widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    bool plainCut = false;
    for (int width = static_cast<int>(metrics.horizontalAdvance(sample.text)) + 1;
         width > widest + 1; width -= 3) {
      SCOPED_TRACE(width);
      column.setWidth(width);
      const std::vector<qsizetype> starts = shownStarts(*label);
      ASSERT_FALSE(starts.empty());
      for (const qsizetype start : starts) {
        EXPECT_FALSE(cutsAWord(sample.text, sample.whole, start)) << start;
      }
      EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
      EXPECT_NEAR(label->height(), shownHeight(*label), 1) << starts.size() << " lines";

      plainColumn.setWidth(width);
      for (const qsizetype start : shownStarts(*plain)) {
        plainCut |= cutsAWord(sample.text, sample.whole, start);
      }
    }
    EXPECT_EQ(plainCut, sample.qlabelCuts) << "a QLabel cuts a word";
    EXPECT_EQ(label->text(), sample.text);
    EXPECT_EQ(testing::accessible(*label)->text(QAccessible::Name), sample.text);
  }
}

// A heading announces its title as written, with its role, whatever line
// ends it shows.
TEST(WrappedLabel, AHeadingIsAnnouncedAsWritten) {
  const QString title = QString::fromUtf8("รีสตาร์ตเพื่ออัปเดต");
  auto* heading = new WholeWordHeading(KelboTypography::cardTitle(), Qt::AlignLeading);
  heading->setText(title);
  Column column(heading);
  column.setWidth(
      static_cast<int>(QFontMetricsF(heading->font()).horizontalAdvance(title.left(10))));
  ASSERT_GT(lineStarts(heading->shownText(), heading->font(), heading->width()).size(), 1u);
  QAccessibleInterface* accessible = testing::accessible(*heading);
  EXPECT_EQ(accessible->text(QAccessible::Name), title);
  EXPECT_EQ(accessible->role(), QAccessible::Heading);
}

}  // namespace
}  // namespace design

/*
 * Checks the scaffold's geometry in shown windows, with expected positions worked out from the
 * 660-point column and its insets, and its headings' roles, fonts and wrapping without a window.
 * The layout tests size both the page and its window by hand, show the window, and then read
 * geometry. Widgets made with new belong to the window on the stack, so each case starts afresh.
 */
#include "design/controls/page_scaffold.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::TestWindow;

struct PageCase {
  KelboPageLayout layout;
  int width;
  int headingLeft;
  int headingWidth;
  int gap;
};

TEST(PageScaffold, HeadingSitsInTheCentredColumnWithTheGapOfItsLayout) {
  // At 1000 the column starts at (1000 - 660) / 2 = 170 and the heading is 660 - 2 * 28 = 604
  // wide; at 400 the column fills the page and leaves 400 - 56 = 344.
  const PageCase cases[] = {
      {KelboPageLayout::content, 1000, 170 + 28, 604, 24},
      {KelboPageLayout::form, 1000, 170 + 28, 604, 12},
      {KelboPageLayout::content, 400, 28, 344, 24},
  };
  for (const PageCase& c : cases) {
    TestWindow window;
    auto* page = new KelboPage("Home", "Your pets", new QWidget, c.layout, &window);
    page->resize(c.width, 700);
    window.resize(c.width, 700);
    // Qt holds back the resize event of a hidden widget until it is shown, so the page places its
    // heading during this call.
    window.show();
    const QRect heading = page->heading()->geometry();
    EXPECT_EQ(heading.left(), c.headingLeft) << c.width;
    EXPECT_EQ(heading.width(), c.headingWidth) << c.width;
    EXPECT_EQ(heading.top(), 28);
    // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap.
    EXPECT_EQ(page->content()->geometry().top(), heading.bottom() + 1 + c.gap);
    EXPECT_EQ(page->content()->width(), c.width);
  }
  EXPECT_EQ(KelboPage("A", "", new QWidget).pageLayout(), KelboPageLayout::content);
}

TEST(PageScaffold, EmptySubtitleLeavesNoLineAndNoSpacing) {
  PageHeading both("Settings", "Language and sound");
  PageHeading titleOnly("Settings", "");
  EXPECT_EQ(titleOnly.subtitleText(), nullptr);
  ASSERT_NE(both.subtitleText(), nullptr);
  const int titleHeight = titleOnly.titleText()->heightForWidth(500);
  EXPECT_EQ(titleOnly.heightForWidth(500), titleHeight);
  // The 8 is the spacing between title and subtitle, which the title alone must not have.
  EXPECT_EQ(both.heightForWidth(500), titleHeight + 8 + both.subtitleText()->heightForWidth(500));
  // A long title wraps rather than widening the heading.
  PageHeading wrapped(QString("Settings ").repeated(20), "");
  EXPECT_GT(wrapped.heightForWidth(300), titleHeight);
}

TEST(PageScaffold, HeadingsAreAccessibleHeadingsAndKeepTheTranslationsCase) {
  PageHeading heading("Account", "");
  KelboSectionHeading section("iPhone and Mac");
  for (QWidget* widget :
       {static_cast<QWidget*>(heading.titleText()), static_cast<QWidget*>(&section)}) {
    QAccessibleInterface* accessible = testing::accessible(*widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Heading);
  }
  EXPECT_EQ(testing::accessible(section)->text(QAccessible::Name), "iPhone and Mac");
  EXPECT_EQ(section.font().pixelSize(), 13);
  EXPECT_EQ(section.font().weight(), QFont::DemiBold);
}

TEST(PageScaffold, ContentColumnIsCentredAndAtMost660Wide) {
  const struct {
    int width;
    int columnLeft;
    int columnWidth;
  } cases[] = {{1000, 170, 660}, {500, 0, 500}};
  for (const auto& c : cases) {
    TestWindow window;
    auto* content = new KelboPageContent(&window);
    auto* card = new QWidget;
    card->setMinimumHeight(80);
    content->addWidget(card);
    content->resize(c.width, 600);
    window.resize(c.width, 600);
    window.show();
    // Lets posted layout requests reach the scroll area before the column is measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(content->column()->geometry().left(), c.columnLeft) << c.width;
    EXPECT_EQ(content->column()->width(), c.columnWidth) << c.width;
    EXPECT_EQ(card->geometry().left(), 28);
    EXPECT_EQ(card->geometry().top(), 4);
    // The column's side insets, 28 each, come off the card.
    EXPECT_EQ(card->width(), c.columnWidth - 56);
    EXPECT_NE(content->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
}

// A page narrower than the window's minimum (a tiling window manager may
// make it so) narrows the column down to what its content needs, and
// scrolls sideways to the rest.
TEST(PageScaffold, FormColumnIsAtMost660WideAndNarrowsWithThePage) {
  // The last case is narrower than the column's minimum of 250, so the column stops there and the
  // page scrolls sideways.
  const struct {
    int width;
    int columnWidth;
    bool sideways;
  } cases[] = {{1000, 660, false}, {560, 560, false}, {300, 300, false}, {200, 250, true}};
  for (const auto& c : cases) {
    TestWindow window;
    auto* form = new KelboForm(&window);
    auto* row = new QWidget;
    // The row's 210, the plate's insets of 12 a side and the column's margins of 8 a side add up
    // to a least column width of 250.
    row->setMinimumWidth(250 - 2 * 8 - 2 * 12);
    form->addSection("Language", {row});
    form->resize(c.width, 600);
    window.resize(c.width, 600);
    window.show();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->column()->width(), c.columnWidth) << c.width;
    EXPECT_EQ(form->horizontalScrollBar()->isVisible(), c.sideways) << c.width;
    // At 200 the bar's maximum is 250 - 200 = 50, which brings the row's end from 230 to 180,
    // inside the viewport. Where nothing scrolls, the maximum is 0 and this changes nothing.
    form->horizontalScrollBar()->setValue(form->horizontalScrollBar()->maximum());
    EXPECT_LE(row->mapTo(form->viewport(), QPoint(row->width(), 0)).x(), form->viewport()->width())
        << c.width << ": the row's end scrolls into view";
  }
}

}  // namespace
}  // namespace design

/*
 * Sends wheel notches to the controls of a form taller than its window and compares the page's
 * scroll position and the controls' values before and after. The fixture lays out and shows the
 * form once, and its tests read the form's vertical scroll bar as the page's position. The last
 * test does without the fixture and puts a slider in a plain scroll area, where the wheel must
 * still set the value.
 */
#include "design/controls/page_wheel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

#include "design/controls/controls_test_support.h"
#include "design/controls/page_scaffold.h"

namespace design {
namespace {

using testing::TestWindow;

// A form taller than its window, the value controls in its first section
// and a list that scrolls on its own below them.
class PageWheelTest : public ::testing::Test {
 protected:
  PageWheelTest() {
    form_ = new KelboForm(&window_);
    // The starting values lie away from both ends (40 of 0 to 100, the second of three entries),
    // so a wheel step that reached a control would show in either direction.
    slider_->setRange(0, 100);
    slider_->setValue(40);
    combo_->addItems({"One", "Two", "Three"});
    combo_->setCurrentIndex(1);
    spin_->setValue(40);
    auto* list = new QWidget;
    list->setMinimumHeight(600);
    inner_->setWidget(list);
    inner_->setFixedHeight(100);
    form_->addSection("Values", {slider_, combo_, spin_});
    form_->addSection("List", {inner_});
    form_->addSection("More", {tall(), tall()});
    form_->resize(600, 300);
    window_.resize(600, 300);
    window_.show();
    // Layout work arrives as posted events; the scroll bar has its range only after they are
    // delivered.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  static QWidget* tall() {
    auto* widget = new QWidget;
    widget->setMinimumHeight(300);
    return widget;
  }
  // The values of the controls, in order.
  std::vector<int> values() const {
    return {slider_->value(), combo_->currentIndex(), spin_->value()};
  }

  TestWindow window_;
  KelboForm* form_;
  QSlider* slider_ = new QSlider(Qt::Horizontal);
  QComboBox* combo_ = new QComboBox;
  QSpinBox* spin_ = new QSpinBox;
  QScrollArea* inner_ = new QScrollArea;
};

TEST_F(PageWheelTest, TheWheelOverAValueControlScrollsThePageFocusedOrNot) {
  QScrollBar* page = form_->verticalScrollBar();
  ASSERT_GT(page->maximum(), 0);
  // The unfocused pass comes first: nothing here takes the focus away again, so after a focused
  // pass the spin box would still hold it.
  for (bool focused : {false, true}) {
    for (QWidget* control : {static_cast<QWidget*>(slider_), static_cast<QWidget*>(combo_),
                             static_cast<QWidget*>(spin_)}) {
      for (int notches : {1, -1}) {
        const std::string name = std::string(control->metaObject()->className()) + " focused " +
                                 (focused ? "yes" : "no") + " notches " + std::to_string(notches);
        page->setValue(0);
        form_->ensureWidgetVisible(control, 0, 0);
        // Moves at least 10 off the top. The first control may be visible at 0, and from there a
        // notch of -1 could not move the page.
        page->setValue(page->value() + 10);
        const int start = page->value();
        if (focused) control->setFocus(Qt::TabFocusReason);
        const std::vector<int> before = values();
        testing::wheel(*control, control->rect().center(), notches);
        EXPECT_EQ(page->value() > start, notches > 0) << name;
        EXPECT_NE(page->value(), start) << name;
        EXPECT_EQ(values(), before) << name;
        EXPECT_EQ(control->hasFocus(), focused) << name;
      }
    }
  }
}

TEST_F(PageWheelTest, ScrollBarsAndAScrollAreaWithinThePageKeepTheWheel) {
  QScrollBar* page = form_->verticalScrollBar();
  form_->ensureWidgetVisible(inner_);
  const int pageAt = page->value();
  testing::wheel(*inner_->viewport(), inner_->viewport()->rect().center(), 1);
  EXPECT_GT(inner_->verticalScrollBar()->value(), 0) << "the list scrolls";
  EXPECT_EQ(page->value(), pageAt) << "and the page stands";

  // From 0 the page can only move down, so a value above 0 proves that its bar took the notch.
  page->setValue(0);
  testing::wheel(*page, page->rect().center(), 1);
  EXPECT_GT(page->value(), 0) << "the page's own scroll bar";
}

TEST(PageWheel, OutsideAPageAControlKeepsTheWheel) {
  TestWindow window;
  auto* area = new QScrollArea(&window);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setValue(40);
  area->setWidget(slider);
  area->resize(200, 100);
  window.resize(200, 100);
  window.show();
  QCoreApplication::processEvents();
  testing::wheel(*slider, slider->rect().center(), -1);
  EXPECT_NE(slider->value(), 40) << "a scroll area not made a page leaves its controls be";
}

}  // namespace
}  // namespace design

/*
 * Puts a control with two segments in an active window, the first chosen, and checks the choice by
 * click and arrow key, the accessible role and name, and the painted plate.
 */
#include "design/controls/segmented_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::at;
using testing::render;
using testing::TestWindow;

class Segments : public ::testing::Test {
 protected:
  Segments() {
    control = new KelboSegmentedControl(&window);
    control->addSegment(QStringLiteral("My Creations"), 0);
    control->addSegment(QStringLiteral("Posts"), 1);
    control->segment(0)->setChecked(true);
    control->resize(340, control->sizeHint().height());
    window.resize(400, 100);
    window.show();
    // Keyboard focus needs an active window, and the arrow key test gives a segment the focus.
    QApplication::setActiveWindow(&window);
  }
  TestWindow window;
  KelboSegmentedControl* control;
};

TEST_F(Segments, EqualSegmentsOneChosenByClickOrArrowKey) {
  EXPECT_EQ(control->segment(0)->width(), control->segment(1)->width());
  EXPECT_EQ(control->group()->checkedId(), 0);
  control->segment(1)->click();
  EXPECT_EQ(control->group()->checkedId(), 1);
  EXPECT_FALSE(control->segment(0)->isChecked());
  control->segment(1)->setFocus();
  // The left arrow moves from the second segment to the first, and in an exclusive group the
  // button that gains the focus this way is also checked.
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(control->segment(1), &left);
  EXPECT_EQ(control->group()->checkedId(), 0);
  EXPECT_EQ(testing::accessible(*control->segment(0))->role(), QAccessible::RadioButton);
  EXPECT_EQ(testing::accessible(*control->segment(0))->text(QAccessible::Name), "My Creations");
}

TEST_F(Segments, TheChosenSegmentStandsOnAPlateLighterThanTheTrack) {
  const QImage shot = render(*control, QColor(245, 245, 247));
  const auto lightness = [&](QAbstractButton* segment) {
    // 8 from the segment's left edge is inside the plate, which starts at 2, and clear of the
    // centred title.
    return at(shot, segment->x() + 8, segment->height() / 2.0).lightness();
  };
  EXPECT_GT(lightness(control->segment(0)), lightness(control->segment(1)));
  // The background's own lightness is about 246, so 250 is reached only if the white plate was
  // really painted.
  EXPECT_GE(lightness(control->segment(0)), 250);
}

}  // namespace
}  // namespace design

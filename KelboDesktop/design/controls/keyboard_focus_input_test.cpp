/*
 * Sends made-up key and mouse events to widgets in two windows and checks the bound flag, the
 * number of writes and the window being watched. The events go through the application's filters
 * synchronously, so each result can be checked right after sending, without running the event
 * loop.
 */
#include "design/controls/keyboard_focus_input.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

// A widget that counts the keys and clicks that reach it.
class Target : public QWidget {
 public:
  using QWidget::QWidget;
  int keys = 0;
  int clicks = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

void key(QObject* receiver) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(receiver, &press);
}

void click(QWidget* receiver, Qt::MouseButton button) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), receiver->mapToGlobal(QPointF(1, 1)),
                    button, button, Qt::NoModifier);
  QCoreApplication::sendEvent(receiver, &press);
}

class KeyboardFocus : public ::testing::Test {
 protected:
  KeyboardFocus() {
    // A child of the first window, which deletes it unless a test moves it elsewhere.
    input = new KeyboardFocusInput(&first);
    input->setBinding({[this] { return flag; },
                       [this](bool value) {
                         flag = value;
                         // Counts calls to the setter, which the flag alone would not show when
                         // the same value is written again.
                         ++writes;
                       }});
  }
  QWidget first;
  QWidget second;
  Target* firstTarget = new Target(&first);
  Target* secondTarget = new Target(&second);
  KeyboardFocusInput* input;
  bool flag = false;
  int writes = 0;
};

TEST_F(KeyboardFocus, KeysSetAndLeftClicksClearOnlyInItsWindowWritingOnlyChanges) {
  EXPECT_EQ(input->watchedWindow(), &first);
  EXPECT_EQ(input->size(), QSize(0, 0));
  key(firstTarget);
  key(firstTarget);
  key(firstTarget);
  EXPECT_TRUE(flag);
  // Three presses but one write: after the first, the flag already has the value.
  EXPECT_EQ(writes, 1);
  // Neither another button nor the wheel nor a move counts as mouse use, so the flag stays set.
  click(firstTarget, Qt::RightButton);
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(firstTarget, &wheel);
  QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(firstTarget, &move);
  EXPECT_TRUE(flag);
  EXPECT_EQ(writes, 1);
  click(firstTarget, Qt::LeftButton);
  EXPECT_FALSE(flag);
  EXPECT_EQ(writes, 2);
  // Another window of the application changes nothing.
  key(secondTarget);
  EXPECT_FALSE(flag);
  // The events still reach their receivers.
  EXPECT_EQ(firstTarget->keys, 3);
  // The right and the left click both arrived.
  EXPECT_EQ(firstTarget->clicks, 2);
  EXPECT_EQ(secondTarget->keys, 1);
}

TEST_F(KeyboardFocus, KeyWithoutAWindowCountsForTheActiveWindow) {
  QObject windowless;
  // The active window is not the watched one, so the key is ignored; after the switch below the
  // same key counts.
  QApplication::setActiveWindow(&second);
  key(&windowless);
  EXPECT_FALSE(flag);
  QApplication::setActiveWindow(&first);
  key(&windowless);
  EXPECT_TRUE(flag);
  // Cleared so that no window of this fixture stays active after it is destroyed.
  QApplication::setActiveWindow(nullptr);
}

TEST_F(KeyboardFocus, FollowsItsWidgetIntoAnotherWindowAndStopsOutsideAny) {
  // The new parent is itself a child; the window watched is the one at the top of the chain.
  input->setParent(secondTarget);
  EXPECT_EQ(input->watchedWindow(), &second);
  key(firstTarget);
  EXPECT_FALSE(flag);
  key(secondTarget);
  EXPECT_TRUE(flag);
  input->setParent(nullptr);
  EXPECT_EQ(input->watchedWindow(), nullptr);
  // The flag would be cleared if the filter for the second window were still installed.
  click(secondTarget, Qt::LeftButton);
  EXPECT_TRUE(flag);
  // Without a parent, no window deletes it any more.
  delete input;
}

TEST_F(KeyboardFocus, ReplacedBindingIsTheOneWrittenAndAGoneWindowIsHarmless) {
  bool other = false;
  input->setBinding({[&] { return other; }, [&](bool value) { other = value; }});
  key(firstTarget);
  EXPECT_TRUE(other);
  EXPECT_FALSE(flag);
  // The view keeps neither its window nor itself alive: destroyed with
  // the window, it leaves no filter behind.
  auto* window = new QWidget;
  new KeyboardFocusInput(window);
  delete window;
  // Passes through the application's filters again, where one left behind by the deleted window
  // would be called.
  key(secondTarget);
  QAccessibleInterface* accessible = testing::accessible(*input);
  EXPECT_TRUE(accessible->state().invisible);
}

}  // namespace
}  // namespace design

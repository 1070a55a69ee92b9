/*
 * Drives the container through value changes with a hand-stepped clock and checks veil opacity,
 * offset and the real widget positions. The fixture uses a distance of 12, so expected offsets are
 * shares of 12 and expected opacities shares of 0.28.
 */
#include "design/controls/content_change.h"

#include <gtest/gtest.h>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::ScopedAccessibility;
using testing::SteppedAnimationDriver;
using testing::TestWindow;

class ContentChange : public ::testing::Test {
 protected:
  ContentChange() {
    window.resize(300, 200);
    change = new KelboContentChange(new QWidget, 12, &window);
    change->resize(300, 200);
  }
  // Declared before the window, so it is created first and outlives the widgets it drives.
  SteppedAnimationDriver driver;
  TestWindow window;
  KelboContentChange* change;
};

TEST_F(ContentChange, FirstValuePlaysNothing) {
  change->setValue(1);
  EXPECT_FALSE(change->isAnimating());
  EXPECT_EQ(change->veilOpacity(), 0);
  EXPECT_EQ(change->offset(), 0);
  // Setting an equal value again is no change either.
  change->setValue(1);
  EXPECT_FALSE(change->isAnimating());
}

TEST_F(ContentChange, ChangeJumpsThenSettlesOnACubicOverTheResponseTime) {
  change->setValue(QStringLiteral("home"));
  change->setValue(QStringLiteral("works"));
  EXPECT_DOUBLE_EQ(change->veilOpacity(), 0.28);
  EXPECT_DOUBLE_EQ(change->offset(), 12);
  EXPECT_EQ(change->content()->x(), 12);
  EXPECT_EQ(change->veil()->x(), 12);  // the veil moves with the content
  // Halfway through the 180 ms, at 90 ms, half the jump is left: opacity 0.14 and offset 6.
  const struct {
    int at;       // ms since the change
    qreal share;  // of the jump still left
    qreal tolerance;
  } curve[] = {{20, 0.97, 0.02}, {90, 0.5, 0.02}, {170, 0.009, 0.006}};
  int now = 0;
  for (const auto& point : curve) {
    // step() takes the time since the last step, so the loop passes 20, 70 and 80.
    driver.step(point.at - now);
    now = point.at;
    EXPECT_NEAR(change->veilOpacity(), 0.28 * point.share, 0.28 * point.tolerance) << point.at;
    EXPECT_NEAR(change->offset(), 12 * point.share, 12 * point.tolerance) << point.at;
  }
  // Brings the total to 180 ms, where both values must be exactly at rest.
  driver.step(10);
  EXPECT_EQ(change->veilOpacity(), 0);
  EXPECT_EQ(change->offset(), 0);
  EXPECT_EQ(change->content()->x(), 0);
  // Lets the ended animations be deleted before isAnimating() is asked.
  testing::settleAnimations();
  EXPECT_FALSE(change->isAnimating());
}

TEST_F(ContentChange, ZeroDistanceFlashesTheVeilWithoutMovingTheContent) {
  auto* still = new KelboContentChange(new QWidget, 0, &window);
  still->resize(300, 200);
  EXPECT_FALSE(still->hasOffsetAnimator());
  still->setValue(1);
  still->setValue(2);
  EXPECT_DOUBLE_EQ(still->veilOpacity(), 0.28);
  // Ten steps of 20 ms cover 200 ms, past the end of the motion, so the content is checked
  // throughout.
  for (int step = 0; step < 10; ++step) {
    driver.step(20);
    EXPECT_EQ(still->content()->x(), 0);
  }
}

TEST_F(ContentChange, ReduceMotionShowsTheChangeAtOnce) {
  // Set before the first value, because setValue() reads the setting at the moment of the change.
  const ScopedAccessibility reduce({.reduceMotion = true});
  change->setValue(1);
  change->setValue(2);
  EXPECT_FALSE(change->isAnimating());
  EXPECT_EQ(change->veilOpacity(), 0);
  EXPECT_EQ(change->offset(), 0);
}

TEST_F(ContentChange, VeilTakesNoClicksAndIsHiddenFromAccessibility) {
  EXPECT_TRUE(change->veil()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QAccessibleInterface* veil = testing::accessible(*change->veil());
  // The pointer is used on the next line, so a null one must end the test here.
  ASSERT_NE(veil, nullptr);
  EXPECT_TRUE(veil->state().invisible);
}

}  // namespace
}  // namespace design

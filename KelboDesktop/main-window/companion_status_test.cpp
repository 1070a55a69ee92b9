/*
 * Checks the companion's status row in two ways: what it shows for a phase, and how it moves from
 * one phase to another. The first test walks a table of phases and compares the text, icon,
 * accessibility and painted pixels of a row at rest. The other two change the phase of a live row
 * and read its leaving and entering opacities, once with an animation driver stepped by hand and
 * once with reduced motion.
 */
#include "main-window/companion_status.h"

#include <gtest/gtest.h>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using companions::CompanionPhase;
using testing::render;
using testing::ScopedAccessibility;
using testing::SteppedAnimationDriver;
using testing::TestWindow;

TEST(CompanionStatus, EachPhaseShowsItsTextAndIcon) {
  const auto strings = testing::shippedStrings();
  const struct {
    CompanionPhase phase;
    CopyKey text;
    PhaseIcon icon;
    // Empty, not null, where the icon is no symbol: EXPECT_STREQ tells a null pointer from an
    // empty string.
    const char* symbol;
  } cases[] = {
      {CompanionPhase::idle, CopyKey::idle, PhaseIcon::symbol, "circle.dotted"},
      {CompanionPhase::preparing, CopyKey::preparing, PhaseIcon::busyIndicator, ""},
      {CompanionPhase::recovering, CopyKey::companionRecovering, PhaseIcon::symbol,
       "circle.dotted"},
      {CompanionPhase::playing, CopyKey::playing, PhaseIcon::greenDot, ""},
      {CompanionPhase::paused, CopyKey::paused, PhaseIcon::symbol, "pause.circle"},
      {CompanionPhase::hidden, CopyKey::hidden, PhaseIcon::symbol, "eye.slash"},
      {CompanionPhase::resting, CopyKey::resting, PhaseIcon::symbol, "pause.circle"},
      {CompanionPhase::failed, CopyKey::companionUnavailable, PhaseIcon::symbol,
       "exclamationmark.circle"},
  };
  TestWindow window;
  window.setStrings(strings.get());
  for (const auto& c : cases) {
    // A new row for each phase, so no cross-fade from the one before can mix into the rendered
    // pixels.
    CompanionStatus status(c.phase, &window);
    EXPECT_EQ(status.title(), strings->text(c.text));
    EXPECT_EQ(phaseIcon(c.phase), c.icon);
    EXPECT_STREQ(phaseSymbol(c.phase), c.symbol);
    QAccessibleInterface* accessible = testing::accessible(status);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), strings->text(c.text));
    EXPECT_EQ(accessible->childCount(), 0);
    EXPECT_GE(status.sizeHint().height(), 20);

    // Something is drawn in the icon box, in the secondary ink or, for
    // playing, the green dot.
    status.resize(status.sizeHint());
    const QImage image = render(status);
    // At the size hint's own width this is 0; in a wider widget it is the left edge of a centred
    // row.
    const qreal left = (status.width() - status.sizeHint().width()) / 2.0;
    bool inked = false;
    bool green = false;
    for (qreal y = 0; y < status.height(); y += 0.5) {
      for (qreal x = left; x < left + 14; x += 0.5) {
        const QColor pixel = testing::at(image, x, y);
        inked = inked || pixel != QColor(Qt::white);
        // The margin of 60 keeps grey ink from passing as green: a pixel of 128, 128, 128 would
        // need a green above 188.
        green = green || (pixel.green() > pixel.red() + 60 && pixel.green() > pixel.blue() + 60);
      }
    }
    EXPECT_TRUE(inked) << rawValue(c.text);
    EXPECT_EQ(green, c.icon == PhaseIcon::greenDot) << rawValue(c.text);
  }
}

TEST(CompanionStatus, PhaseChangeCrossFadesOverTheResponseTime) {
  SteppedAnimationDriver driver;
  TestWindow window;
  CompanionStatus status(CompanionPhase::idle, &window);
  EXPECT_FALSE(status.leavingOpacity().has_value());  // nothing on appearance
  status.setPhase(CompanionPhase::playing);
  ASSERT_TRUE(status.leavingOpacity().has_value());
  EXPECT_DOUBLE_EQ(*status.leavingOpacity(), 1);
  EXPECT_DOUBLE_EQ(status.enteringOpacity(), 0);
  driver.step(90);
  EXPECT_NEAR(status.enteringOpacity(), 0.5, 0.03);  // ease-in-out: half-way at half time
  EXPECT_NEAR(*status.leavingOpacity(), 0.5, 0.03);
  // 90 and 95 make 185, just past twice the half-way time, so the leaving row must be gone and not
  // merely transparent.
  driver.step(95);
  EXPECT_FALSE(status.leavingOpacity().has_value());
  EXPECT_DOUBLE_EQ(status.enteringOpacity(), 1);
  // The same phase again changes nothing.
  status.setPhase(CompanionPhase::playing);
  EXPECT_FALSE(status.leavingOpacity().has_value());
}

TEST(CompanionStatus, ReduceMotionSwapsTheRowAtOnce) {
  // Set before the row is made. No driver is stepped here, as the swap must be complete when
  // setPhase returns.
  const ScopedAccessibility reduce({.reduceMotion = true});
  TestWindow window;
  CompanionStatus status(CompanionPhase::idle, &window);
  status.setPhase(CompanionPhase::failed);
  EXPECT_FALSE(status.leavingOpacity().has_value());
  EXPECT_DOUBLE_EQ(status.enteringOpacity(), 1);
}

}  // namespace
}  // namespace design

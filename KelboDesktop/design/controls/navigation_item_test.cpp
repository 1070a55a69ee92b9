/*
 * Checks the opacity rules as plain functions first, then how the widget reacts to hover,
 * activation, selection and presses. The widget tests handle time in two ways: with reduced motion
 * the opacities are checked right after a change, while the cross-fade and press tests move a
 * stepped driver by hand and look partway or once the motion has settled.
 */
#include "design/controls/navigation_item.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::ScopedAccessibility;
using testing::send;
using testing::SteppedAnimationDriver;
using testing::TestWindow;

TEST(NavigationItem, TileOpacityOfEveryState) {
  // The states give selected, hovering, enabled and active, leaving contrast false; the loop turns
  // contrast on for the last column.
  const struct {
    NavigationState state;
    bool highlighted;
    qreal tile;
    qreal tileWithContrast;
  } cases[] = {
      {{false, false, true, true}, false, 0, 0},
      {{false, true, true, true}, true, 0.055, 0.12},
      {{false, true, false, true}, false, 0, 0},  // disabled: hover changes nothing
      {{false, true, true, false}, false, 0, 0},  // inactive window: nor here
      {{true, false, true, false}, true, 0.055, 0.2},
      {{true, true, true, false}, true, 0.055, 0.2},  // hover ignored when inactive
      {{true, false, true, true}, true, 0.1, 0.2},
      {{true, true, true, true}, true, 0.13, 0.2},
      {{true, true, false, true}, true, 0.13, 0.2},  // enabled does not enter
  };
  for (const auto& c : cases) {
    NavigationState state = c.state;
    EXPECT_EQ(navigationHighlighted(state), c.highlighted);
    EXPECT_DOUBLE_EQ(navigationTileOpacity(state), c.tile);
    state.increasedContrast = true;
    EXPECT_DOUBLE_EQ(navigationTileOpacity(state), c.tileWithContrast);
  }
  EXPECT_DOUBLE_EQ(navigationRowOpacity(true, true), 1);
  EXPECT_DOUBLE_EQ(navigationRowOpacity(true, false), 0.72);
  EXPECT_DOUBLE_EQ(navigationRowOpacity(false, true), 0.4);
  // Disabled outranks inactive: 0.4, not 0.4 times 0.72.
  EXPECT_DOUBLE_EQ(navigationRowOpacity(false, false), 0.4);
}

TEST(NavigationItem, SelectedInAnInactiveWindow) {
  const ScopedAccessibility immediate({.reduceMotion = true});
  // Declared before the item, here and in the tests below: the item is a stack object with the
  // window as its parent, so it must be destroyed first, or the window would delete it.
  TestWindow window(ColorScheme::light, false);
  KelboNavigationItem item("Home", "house", "house.fill", true, &window);
  EXPECT_DOUBLE_EQ(item.selectedSymbolOpacity(), 1);
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0.055);
  EXPECT_DOUBLE_EQ(item.rowOpacity(), 0.72);
  QAccessibleInterface* accessible = testing::accessible(item);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Home");
  EXPECT_TRUE(accessible->state().selected);
  // The tile and the symbols are painted, not child widgets, so the entry reads as one element.
  EXPECT_EQ(accessible->childCount(), 0);
}

TEST(NavigationItem, HoverHighlightsOnlyAnEnabledEntryOfAnActiveWindow) {
  const ScopedAccessibility immediate({.reduceMotion = true});
  TestWindow window;
  KelboNavigationItem item("Works", "photo", "photo", false, &window);
  send(item, QEvent::Enter);
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0.055);
  send(item, QEvent::Leave);
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0);

  item.setEnabled(false);
  send(item, QEvent::Enter);
  EXPECT_TRUE(item.isHovering());
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0);
  EXPECT_DOUBLE_EQ(item.rowOpacity(), 0.4);
  send(item, QEvent::Leave);
  item.setEnabled(true);

  window.setActive(false);
  send(item, QEvent::Enter);
  EXPECT_TRUE(item.isHovering());           // the flag follows the pointer ...
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0);  // ... but shows nothing
  // No second Enter is sent: the activation change alone makes the item read its kept hover flag
  // again and fill the tile.
  window.setActive(true);
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0.055);
  window.setActive(false);
  EXPECT_FALSE(item.isHovering());  // becoming inactive clears it
}

TEST(NavigationItem, TileIsFilledWithThePrimaryColourAtItsOpacity) {
  const ScopedAccessibility immediate({.reduceMotion = true});
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    TestWindow window(scheme);
    KelboNavigationItem item("Home", "house", "house.fill", true, &window);
    // In a row 40 high the 32-point tile starts (40 - 32) / 2 = 4 from the top, and the padding
    // puts it 4 from the left, so the point sampled at (10, 10) lies 6 inside both edges.
    item.resize(200, 40);
    const QColor background = window.palette().color(QPalette::Window);
    const QImage image = testing::render(item, background);
    // The tile's top-left area, inside its rounded corner and off the
    // symbol: primary at 0.1 over the canvas.
    const QColor expected =
        testing::over(window.palette().color(QPalette::WindowText), 0.1, background);
    EXPECT_TRUE(testing::near(testing::at(image, 4 + 6, 4 + 6), expected, 2))
        << testing::at(image, 10, 10).name() << " expected " << expected.name();
  }
}

TEST(NavigationItem, SelectionCrossFadesTheSymbolsWithTheNavigationMotion) {
  SteppedAnimationDriver driver;
  TestWindow window;
  KelboNavigationItem item("Home", "house", "house.fill", false, &window);
  item.setSelected(true);
  // The driver has not stepped yet, so the fade stands at its start although the item already
  // counts as selected.
  EXPECT_DOUBLE_EQ(item.selectedSymbolOpacity(), 0);
  driver.step(70);
  EXPECT_GT(item.selectedSymbolOpacity(), 0.3);
  EXPECT_LT(item.selectedSymbolOpacity(), 1);
  // 70 and 80 make 150, by which the fade has ended and the tile, on the same motion, has reached
  // 0.1.
  driver.step(80);
  EXPECT_DOUBLE_EQ(item.selectedSymbolOpacity(), 1);
  EXPECT_DOUBLE_EQ(item.tileOpacity(), 0.1);
}

TEST(NavigationItem, PressDimsTheRowOverAShortEaseOut) {
  SteppedAnimationDriver driver;
  TestWindow window;
  KelboNavigationItem item("Home", "house", "house.fill", false, &window);
  item.resize(200, 40);
  const QPointF middle(100, 20);
  QMouseEvent press(QEvent::MouseButtonPress, middle, item.mapToGlobal(middle), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&item, &press);
  driver.step(100);
  const QImage pressed = testing::render(item);
  QMouseEvent release(QEvent::MouseButtonRelease, middle, item.mapToGlobal(middle), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&item, &release);
  driver.step(100);
  const QImage released = testing::render(item);
  // The title's ink is lighter while pressed.
  qint64 pressedInk = 0;
  qint64 releasedInk = 0;
  for (int y = 0; y < pressed.height(); ++y) {
    for (int x = 0; x < pressed.width(); ++x) {
      pressedInk += 255 - pressed.pixelColor(x, y).red();
      releasedInk += 255 - released.pixelColor(x, y).red();
    }
  }
  // Opacity scales the ink of symbol and title alike: over white, a pixel with ink 200 falls to
  // 130 at 0.65. The released row is enabled in an active window, so it is drawn at opacity 1 and
  // the ratio of the sums is the press opacity itself. The 0.03 leaves room for rounding.
  EXPECT_NEAR(static_cast<double>(pressedInk) / releasedInk, 0.65, 0.03);
}

}  // namespace
}  // namespace design

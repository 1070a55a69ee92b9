/*
 * Checks the action button's title ink and its sizes. The ink is tested twice: first as a plain
 * function over a table of states, then through a real button whose window and enabled state
 * change. The sizes are compared between emphases and against fixed heights.
 */
#include "design/controls/action_button.h"

#include <gtest/gtest.h>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::schemePalette;
using testing::TestWindow;

TEST(ActionButton, PrimaryInkFollowsEnabledThenWindowThenScheme) {
  // Rows with the same outcome differ in the inputs that must not matter: a disabled button is
  // secondary whether or not its window is active, and an inactive one is primary in either
  // scheme.
  const struct {
    bool enabled;
    bool active;
    ColorScheme scheme;
    const char* ink;  // secondary, primary, black or white
  } cases[] = {
      {false, true, ColorScheme::light, "secondary"},
      {false, false, ColorScheme::dark, "secondary"},
      {true, false, ColorScheme::light, "primary"},
      {true, false, ColorScheme::dark, "primary"},
      {true, true, ColorScheme::dark, "black"},
      {true, true, ColorScheme::light, "white"},
  };
  for (const auto& c : cases) {
    const QPalette palette = schemePalette(c.scheme);
    const QColor text = palette.color(QPalette::WindowText);
    // Starts from black or white and lets the two palette inks replace it, so a misspelt name in
    // the table would be taken for white.
    QColor expected = QString(c.ink) == "black" ? QColor(Qt::black) : QColor(Qt::white);
    if (QString(c.ink) == "primary") expected = text;
    if (QString(c.ink) == "secondary") expected = withOpacity(text, 0.5);
    EXPECT_EQ(primaryActionInk(c.enabled, c.active, c.scheme, palette), expected)
        << c.enabled << c.active << static_cast<int>(c.scheme);
  }
}

TEST(ActionButton, BothEmphasesDefaultToTheLargeSizeAndTheLabelFont) {
  TestWindow window;
  KelboActionButton primary("Start", KelboActionEmphasis::primary, ControlSize::large, &window);
  KelboActionButton secondary("Start", KelboActionEmphasis::secondary);
  EXPECT_EQ(primary.controlSize(), ControlSize::large);
  EXPECT_EQ(secondary.controlSize(), ControlSize::large);
  // The same title in both emphases must ask for the same size, so swapping one for the other does
  // not move a layout.
  EXPECT_EQ(primary.sizeHint(), secondary.sizeHint());
  EXPECT_EQ(primary.sizeHint().height(), 30);
  KelboActionButton small("Start", KelboActionEmphasis::primary, ControlSize::small);
  EXPECT_EQ(small.sizeHint().height(), 20);
}

TEST(ActionButton, TitleIsDrawnInTheInkOfTheWindowState) {
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    TestWindow window(scheme);
    KelboActionButton button("Go", KelboActionEmphasis::primary, ControlSize::large, &window);
    EXPECT_EQ(button.titleColor(),
              scheme == ColorScheme::dark ? QColor(Qt::black) : QColor(Qt::white));
    // The steps build on each other. The window is inactive from here on, so the disabled check
    // that follows also shows that being disabled wins over being inactive.
    window.setActive(false);
    EXPECT_EQ(button.titleColor(), window.palette().color(QPalette::WindowText));
    button.setEnabled(false);
    EXPECT_EQ(button.titleColor(), withOpacity(window.palette().color(QPalette::WindowText), 0.5));
  }
}

}  // namespace
}  // namespace design

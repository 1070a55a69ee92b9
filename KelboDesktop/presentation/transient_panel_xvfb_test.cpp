/*
 * Drives a real panel beside a real pet window on an X display, with keys and clicks sent through
 * xdotool. The fixture shows the pet, gives a second window the keyboard focus and counts pet
 * clicks and panel closes. The tests open the panel and then wait for those counters, the recorded
 * keys or the window geometry to change, because input arrives later through the event loop.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/async-core/clock.h"
#include "presentation/pet_window.h"
#include "presentation/transient_panel.h"
#include "presentation/window_position.h"
#include "presentation/window_test_support.h"

namespace presentation {
namespace {

using testing::xdotool;
using testing_support::runUntil;

// The window that has the keyboard focus; it records the keys it gets.
class FocusedWindow : public QWidget {
 public:
  FocusedWindow() { setGeometry(20, 20, 200, 120); }
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class TransientPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pet.onClick = [this] { ++petClicks; };
    petPanel.emplace(PetWindow::make(pet));
    petPanel->orderFrontRegardless();
    ASSERT_TRUE(testing::waitShown(pet));
    focused.show();
    focused.activateWindow();
    // The focus must have settled before a test types, since xdotool sends its keys to the focused
    // window.
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == focused.windowHandle(); }));
    auto content = std::make_unique<QLabel>("Size");
    content->setAutoFillBackground(true);
    panel = std::make_unique<TransientPanel>(std::move(content), Size{284, 132});
    panel->onClose = [this] { ++closes; };
  }

  void showBesideThePet() {
    panel->show(petPanel->frame(), pet.screen(), &pet);
    ASSERT_TRUE(testing::waitShown(panel->window().window()));
  }
  void clickAt(QPoint point) {
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
  }

  // Declared before the pet, which is constructed with it, so it is built first and destroyed
  // after the pet.
  platform::async::VirtualClock clock;
  PetView pet{clock};
  std::optional<PetPanel> petPanel;
  FocusedWindow focused;
  std::unique_ptr<TransientPanel> panel;
  int petClicks = 0;
  int closes = 0;
};

TEST_F(TransientPanelTest, OpensAboveThePetAndOnlyMovesWhenShownAgain) {
  showBesideThePet();
  // The pet is at (940, 380) on the 1280 x 720 screen: 12 points above it,
  // centred on it.
  EXPECT_TRUE(runUntil(
      [&] { return panel->window().window().geometry() == QRect(948, 380 - 12 - 132, 284, 132); }));
  EXPECT_TRUE(panel->window().isVisible());
  EXPECT_EQ(QGuiApplication::focusWindow(), focused.windowHandle());

  // Near the top edge it opens below; at the left edge it keeps 12 inside.
  panel->show(Rect{-100, 500, 300, 200}, nullptr);
  // The anchor's top is at 700, so a panel above it would end at 844, past the 720 high screen.
  // Below it, the panel's top edge is at 500 - 12 = 488 counted from the bottom, which is 720 -
  // 488 = 232 in Qt's coordinates.
  EXPECT_TRUE(runUntil(
      [&] { return panel->window().window().geometry() == QRect(12, 720 - 500 + 12, 284, 132); }));
  EXPECT_EQ(closes, 0);
  panel->close();
  EXPECT_EQ(closes, 1);
  // The panel is already hidden, so a second close must leave the count at 1.
  panel->close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(panel->window().isVisible());
}

TEST_F(TransientPanelTest, EscapeClosesItAndIsSwallowedWhileOtherKeysType) {
  showBesideThePet();
  xdotool({"key", "a"});
  ASSERT_TRUE(runUntil([&] { return !focused.keys.empty(); }));
  EXPECT_EQ(focused.keys, std::vector<int>{Qt::Key_A});
  EXPECT_EQ(closes, 0);

  xdotool({"key", "Escape"});
  ASSERT_TRUE(runUntil([&] { return closes == 1; }));
  // Gives an Escape that was not swallowed time to arrive; without the wait the unchanged key list
  // would prove little.
  testing::settleInput();
  EXPECT_EQ(focused.keys, std::vector<int>{Qt::Key_A});
  EXPECT_FALSE(panel->window().isVisible());

  // Hidden, it watches nothing: Escape reaches the window again.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(runUntil([&] { return focused.keys.size() == 2; }));
  EXPECT_EQ(closes, 1);
}

TEST_F(TransientPanelTest, PressesElsewhereCloseItAndStillAct) {
  struct Case {
    const char* name;
    std::function<QPoint()> where;
    int petClicks;
  };
  const Case cases[] = {
      {"the pet", [&] { return pet.geometry().center(); }, 1},
      {"the bare desktop", [] { return QPoint(600, 700); }, 0},
      {"another window of the application", [&] { return focused.geometry().center(); }, 0},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so both counters start again from zero, and the panel is shown
    // again because the previous case closed it.
    petClicks = closes = 0;
    showBesideThePet();
    // A press inside the panel leaves it open.
    clickAt(panel->window().window().geometry().center());
    testing::settleInput();
    EXPECT_EQ(closes, 0) << c.name;

    clickAt(c.where());
    EXPECT_TRUE(runUntil([&] { return closes == 1; })) << c.name;
    EXPECT_TRUE(runUntil([&] { return petClicks == c.petClicks; })) << c.name;
    EXPECT_FALSE(panel->window().isVisible()) << c.name;
  }
}

TEST_F(TransientPanelTest, AScreenChangeClosesIt) {
  showBesideThePet();
  // Defines a 640 pixel wide logical monitor bound to no output, so the screens change without any
  // change of hardware.
  testing::runTool("xrandr", {"--setmonitor", "kelbo-left", "640/169x720/190+0+0", "none"});
  EXPECT_TRUE(runUntil([&] { return closes == 1; }));
  testing::runTool("xrandr", {"--delmonitor", "kelbo-left"});
  // Waits for Qt to see a single screen again before the fixture is torn down.
  testing_support::runUntil([] { return QGuiApplication::screens().size() == 1; });
}

}  // namespace
}  // namespace presentation

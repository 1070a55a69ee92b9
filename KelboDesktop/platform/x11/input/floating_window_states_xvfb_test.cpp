// The states a floating window keeps, without a window manager (written
// before the first map) and under openbox (against its close requests, and
// where the program moved it before openbox took it on).
// The pet's window and the dock tile are tested through hides and shows
// under openbox beside the pet's panel.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QWindow>

#include <cstdlib>

#include "platform/x11/input/floating_window_states.h"
#include "platform/x11/input/x11_connection.h"
#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace platform::x11 {
namespace {

namespace wm = testing_support::x11;
using testing_support::runUntil;

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// A frameless tool window above the others, as a pet's, counting the
// close events that reach Qt.
class FloatingWindow : public QWindow {
 public:
  FloatingWindow() {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    resize(40, 40);
  }
  uint32_t id() { return static_cast<uint32_t>(winId()); }
  int closes = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++closes;
    QWindow::closeEvent(event);
  }
};

// The kept states the window lacks, by name; empty when it has them all.
// openbox has no sticky state: it keeps a window on every desktop by its
// desktop alone.
std::string missingStates(uint32_t window, bool sticky = false) {
  std::string missing;
  for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    if (!wm::hasAtom(window, "_NET_WM_STATE", state)) missing += std::string(state) + " ";
  }
  if (sticky && !wm::hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_STICKY")) {
    missing += "_NET_WM_STATE_STICKY ";
  }
  if (wm::desktop(window) != kAllDesktops) missing += "_NET_WM_DESKTOP";
  return missing;
}

TEST(FloatingWindowStates, AreOnTheWindowFromItsFirstMap) {
  FloatingWindow window;
  ASSERT_TRUE(keepFloatingStates(window));
  EXPECT_TRUE(keepFloatingStates(window)) << "again, on the same window";
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
  EXPECT_EQ(missingStates(window.id(), true), "");
  EXPECT_TRUE(wm::hasAtom(window.id(), "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"))
      << "Qt's own states are merged in at the map";
  EXPECT_EQ(window.findChildren<QObject*>().size(), 1) << "one keeper";
}

// Managed again by the window manager, with every state: listed as its
// client, on every desktop, off the taskbar.
bool managedWhole(uint32_t window) {
  return wm::wmState(window) == wm::WmState::normal && wm::managed(window) &&
         missingStates(window).empty();
}

// A floating window shown under openbox, and taken on whole.
class FloatingWindowUnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!openbox.running()) GTEST_SKIP() << openbox.failure();
    ASSERT_TRUE(keepFloatingStates(window));
    window.show();
    ASSERT_TRUE(runUntil([&] { return managedWhole(window.id()); })) << missingStates(window.id());
  }

  testing_support::WindowManager openbox;
  FloatingWindow window;
};

TEST_F(FloatingWindowUnderWindowManager, TheWindowManagersCloseRequestIsIgnoredAndTheProgramsActs) {
  const uint32_t id = window.id();

  wm::requestClose(id);
  // The request has reached the program once a later one has: the
  // window manager passes them on in order.
  FloatingWindow witness;
  witness.show();
  ASSERT_TRUE(runUntil([&] { return wm::managed(witness.id()); }));
  wm::requestClose(witness.id());
  ASSERT_TRUE(runUntil([&] { return witness.closes == 1; }));
  EXPECT_EQ(window.closes, 0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(managedWhole(id));

  window.close();
  EXPECT_EQ(window.closes, 1);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(FloatingWindowUnderWindowManager, AWindowMovedAsItIsShownStandsWhereItWasMoved) {
  FloatingWindow moved;
  ASSERT_TRUE(keepFloatingStates(moved));
  moved.setPosition(100, 100);
  moved.show();
  // The window manager's answer to the map waits in the event loop.
  moved.setPosition(300, 200);
  keepFloatingPosition(moved);
  ASSERT_TRUE(runUntil([&] { return managedWhole(moved.id()); }));
  // What the window manager sent meanwhile has reached the window's keeper,
  // and what the keeper asked has reached the server.
  for (int round = 0; round < 2; ++round) {
    std::free(
        xcb_get_input_focus_reply(qtConnection(), xcb_get_input_focus(qtConnection()), nullptr));
    testing_support::settle();
  }
  EXPECT_EQ(wm::frameGeometry(moved.id()).topLeft(), QPoint(300, 200));
  EXPECT_EQ(moved.position(), QPoint(300, 200));
}

}  // namespace
}  // namespace platform::x11

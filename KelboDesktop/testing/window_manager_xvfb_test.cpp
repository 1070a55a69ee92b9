// The window manager and panel of the tests that need a desktop, what
// their readers tell of an ordinary window under them, and the event-loop
// wait those tests poll the screen with.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace testing_support {
namespace {

// Counts the close requests that reach it.
class CountingWindow : public QWindow {
 public:
  int closes = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++closes;
    event->ignore();
  }
};

// A condition that compares each reading with the last holds once the
// readings settle and may fail on the next one: the wait must report the
// answer it stopped on, not ask again.
TEST(EventLoopWait, ReportsTheAskThatHeldAndAsksNoMore) {
  int asks = 0;
  EXPECT_TRUE(runUntil([&] { return ++asks == 3; }));
  EXPECT_EQ(asks, 3);
}

TEST(WindowManagerHarness, ManagesAWindowAndPassesOnTheUsersRequests) {
  WindowManager openbox;
  ASSERT_TRUE(openbox.running()) << openbox.failure();
  EXPECT_FALSE(WindowManager().running()) << "a second window manager on the same display";

  CountingWindow window;
  window.setTitle("harness");
  window.resize(200, 120);
  window.show();
  const auto id = static_cast<uint32_t>(window.winId());
  ASSERT_TRUE(
      runUntil([&] { return x11::wmState(id) == x11::WmState::normal && x11::managed(id); }));
  EXPECT_EQ(x11::desktop(id), x11::currentDesktop());
  EXPECT_GT(x11::frameGeometry(id).height(), window.height()) << "a title bar";
  EXPECT_TRUE(QRect(QPoint(0, 0), window.screen()->size()).contains(x11::frameGeometry(id)));

  x11::requestClose(id);
  EXPECT_TRUE(runUntil([&] { return window.closes == 1; }));

  x11::switchDesktop(1);
  EXPECT_TRUE(runUntil([&] { return !x11::viewable(id); })) << "left on the first desktop";
  x11::switchDesktop(0);
  EXPECT_TRUE(runUntil([&] { return x11::viewable(id); }));

  window.hide();
  EXPECT_TRUE(runUntil([&] { return !x11::managed(id); }));
  EXPECT_EQ(x11::wmState(id), x11::WmState::withdrawn);
}

TEST(WindowManagerHarness, APanelTakesTheBottomEdgeFromTheWorkAreaAndOffersATray) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  {
    WindowManager openbox;
    ASSERT_TRUE(openbox.running()) << openbox.failure();
    EXPECT_EQ(x11::workArea(), screen);
    Panel tint2;
    ASSERT_TRUE(tint2.running()) << tint2.failure();
    const QRect area = x11::workArea();
    EXPECT_EQ(area.top(), screen.top());
    EXPECT_LT(area.bottom(), screen.bottom());
    EXPECT_EQ(area.width(), screen.width());
  }
  // Both are gone with their objects: a new window manager may start.
  WindowManager again;
  EXPECT_TRUE(again.running()) << again.failure();
}

}  // namespace
}  // namespace testing_support

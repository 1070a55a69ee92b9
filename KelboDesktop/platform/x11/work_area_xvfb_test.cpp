// The work area under window managers that publish none (none at all, i3)
// and one that does (openbox with tint2), as a dock window of the test's
// own comes, changes its strut and goes. i3's own bar is the pets' and
// the dock tile's test (presentation/tiling_window_manager_xvfb_test.cpp).
#include "platform/x11/work_area.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <optional>
#include <string>

#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace platform::x11 {
namespace {

using testing_support::runUntil;
using testing_support::WindowManager;
namespace wm = testing_support::x11;

class WorkAreaWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = QGuiApplication::primaryScreen();
    ASSERT_NE(screen_, nullptr);
    QObject::connect(&WorkArea::instance(), &WorkArea::changed, &receiver_, [this] { ++changes_; });
  }

  // The work area becomes `expected`, and the change is told.
  void expectArea(const QRect& expected, const std::string& when) {
    EXPECT_TRUE(runUntil([&] { return workArea(*screen_) == expected && changes_ > 0; }))
        << when << ": " << rect(workArea(*screen_)) << " instead of " << rect(expected)
        << ", changes told: " << changes_;
    changes_ = 0;
  }

  static std::string rect(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
  }

  QRect whole() const { return screen_->geometry(); }
  QRect lessFoot(int height) const { return whole().adjusted(0, 0, 0, -height); }

  QScreen* screen_ = nullptr;
  QObject receiver_;
  int changes_ = 0;
};

TEST_F(WorkAreaWatch, FollowsTheStrutsOfDockWindowsWhereNoWorkAreaIsPublished) {
  const std::optional<WindowManager::Kind> managers[] = {std::nullopt, WindowManager::Kind::i3};
  for (const std::optional<WindowManager::Kind>& manager : managers) {
    const std::string name = manager ? "i3" : "no window manager";
    std::optional<WindowManager> running;
    if (manager) {
      running.emplace(*manager);
      if (!running->running()) GTEST_SKIP() << running->failure();
    }
    ASSERT_TRUE(wm::values(wm::root(), "_NET_WORKAREA").empty()) << name;
    EXPECT_TRUE(runUntil([&] { return workArea(*screen_) == whole(); })) << name;
    changes_ = 0;
    {
      testing_support::DockWindow dock(24);
      expectArea(lessFoot(24), name + ", a dock at the foot");
      // Over part of the foot: the monitor under it loses the whole depth.
      dock.reserve(40, 100, whole().width() / 2);
      expectArea(lessFoot(40), name + ", the dock's strut changed");
      dock.hide();
      expectArea(whole(), name + ", the dock hidden");
      dock.show();
      expectArea(lessFoot(40), name + ", the dock shown again");
    }
    expectArea(whole(), name + ", the dock gone");
  }
}

TEST_F(WorkAreaWatch, IsQtsWhereTheWindowManagerPublishesOne) {
  WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  testing_support::Panel tint2;
  if (!tint2.running()) GTEST_SKIP() << tint2.failure();
  ASSERT_TRUE(runUntil([&] { return screen_->availableGeometry() != whole(); }));
  EXPECT_EQ(workArea(*screen_), screen_->availableGeometry());
  changes_ = 0;
  // Deeper than the panel: openbox takes its strut into the work area it
  // publishes.
  testing_support::DockWindow dock(50);
  ASSERT_TRUE(runUntil([&] { return changes_ > 0 && wm::workArea() == lessFoot(50); }));
  EXPECT_TRUE(runUntil([&] { return workArea(*screen_) == wm::workArea(); }))
      << rect(workArea(*screen_)) << " instead of " << rect(wm::workArea());
  EXPECT_EQ(workArea(*screen_), screen_->availableGeometry());
}

}  // namespace
}  // namespace platform::x11

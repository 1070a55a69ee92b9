// Whether a compositing manager runs, followed as xcompmgr starts and
// ends, and the bounding shape a window is cut to where none does, as the
// X server holds it.
#include <gtest/gtest.h>

#include <QRegion>
#include <QWindow>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/x11/compositing_manager_watch.h"
#include "platform/x11/input/x11_connection.h"
#include "platform/x11/window_shape.h"
#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace platform::x11 {
namespace {

namespace wm = testing_support::x11;
using testing_support::runUntil;

// Waits until the server has taken what Qt's connection sent: the readers
// ask on a connection of their own, which the server may serve first.
void syncWithQt() {
  xcb_connection_t* connection = qtConnection();
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

QRegion regionOf(const std::vector<QRect>& rectangles) {
  QRegion region;
  for (const QRect& r : rectangles) region += r;
  return region;
}

TEST(CompositingManagerWatch, FollowsACompositingManagerAsItStartsAndEnds) {
  CompositingManagerWatch& watch = CompositingManagerWatch::instance();
  std::vector<bool> told;
  QObject context;
  QObject::connect(&watch, &CompositingManagerWatch::runningChanged, &context,
                   [&](bool running) { told.push_back(running); });
  ASSERT_FALSE(watch.running()) << "the bare test display composites nothing";

  std::optional<testing_support::CompositingManager> xcompmgr(std::in_place);
  if (!xcompmgr->running()) GTEST_SKIP() << xcompmgr->failure();
  EXPECT_TRUE(runUntil([&] { return watch.running(); }));
  xcompmgr.reset();
  EXPECT_TRUE(runUntil([&] { return !watch.running(); }));
  xcompmgr.emplace();
  EXPECT_TRUE(runUntil([&] { return watch.running(); }));
  xcompmgr.reset();
  EXPECT_TRUE(runUntil([&] { return !watch.running(); }));
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

TEST(WindowShape, CutsTheWindowToItsRectanglesAndGivesItBack) {
  QWindow window;
  window.setFlags(Qt::Tool | Qt::FramelessWindowHint);
  window.resize(60, 40);
  EXPECT_FALSE(setBoundingRectangles(window, {QRect(0, 0, 1, 1)})) << "no native window yet";
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
  const auto id = static_cast<uint32_t>(window.winId());
  ASSERT_FALSE(wm::boundingShaped(id));

  // Two bands of a silhouette: a head over a wider body.
  const std::vector<QRect> silhouette{QRect(20, 0, 10, 10), QRect(10, 10, 30, 25)};
  ASSERT_TRUE(setBoundingRectangles(window, silhouette));
  syncWithQt();
  EXPECT_TRUE(wm::boundingShaped(id));
  EXPECT_EQ(regionOf(wm::boundingRectangles(id)), regionOf(silhouette));

  ASSERT_TRUE(setBoundingRectangles(window, {}));
  syncWithQt();
  EXPECT_TRUE(wm::boundingRectangles(id).empty()) << "nothing left visible";

  ASSERT_TRUE(clearBoundingShape(window));
  syncWithQt();
  EXPECT_FALSE(wm::boundingShaped(id));
  EXPECT_EQ(regionOf(wm::boundingRectangles(id)), QRegion(0, 0, 60, 40));
}

}  // namespace
}  // namespace platform::x11

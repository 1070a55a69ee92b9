// Whether a compositing manager runs, followed as xcompmgr and picom start
// and end, and the bounding shape a window is cut to where none does, as the
// X server holds it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QRegion>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/x11/compositing_manager_watch.h"
#include "platform/x11/input/x11_connection.h"
#include "platform/x11/window_shape.h"
#include "testing/black_box_grabs.h"
#include "testing/event_loop.h"
#include "testing/machine_pace.h"
#include "testing/window_manager.h"

namespace platform::x11 {
namespace {

namespace wm = testing_support::x11;
using namespace std::chrono_literals;
using testing_support::atThisPace;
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

// A translucent window as the program's are: an opaque square on a
// transparent ground, cut to the square while no compositing manager runs.
class SquareWindow : public QRasterWindow {
 public:
  static constexpr QRect kSquare{20, 20, 80, 80};

  SquareWindow() {
    QSurfaceFormat translucent = format();
    translucent.setAlphaBufferSize(8);
    setFormat(translucent);
    setFlags(Qt::Tool | Qt::FramelessWindowHint);
    setGeometry(300, 200, 120, 120);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    painter.fillRect(kSquare, QColor(240, 200, 0));
  }
};

bool desktopRepainted(const QColor& desktop) {
  return QGuiApplication::primaryScreen()->grabWindow(0, 2, 2, 1, 1).toImage().pixelColor(0, 0) !=
         desktop;
}

TEST(CompositingManagerWatch, SaysOneRunsOnceItDrawsTheWindowsAndNoneAsSoonAsItEnds) {
  using Program = testing_support::CompositingManager::Program;
  CompositingManagerWatch& watch = CompositingManagerWatch::instance();
  ASSERT_FALSE(watch.running()) << "the bare test display composites nothing";
  const QColor desktop(0x3b, 0x6e, 0x8f);
  const wm::DesktopColour colour(desktop.name());
  SquareWindow window;
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
  ASSERT_TRUE(setBoundingRectangles(window, {SquareWindow::kSquare}));
  std::vector<bool> told;
  QObject context;
  QObject::connect(&watch, &CompositingManagerWatch::runningChanged, &context, [&](bool running) {
    told.push_back(running);
    if (running) {
      clearBoundingShape(window);
    } else {
      setBoundingRectangles(window, {SquareWindow::kSquare});
    }
  });

  // xcompmgr redirects the windows just after it takes its selection;
  // picom a tenth to half a second after, and draws nothing till then.
  // picom twice: the watch waits again for each compositing manager.
  for (const Program program : {Program::xcompmgr, Program::picom, Program::picom}) {
    SCOPED_TRACE(testing_support::nameOf(program));
    std::optional<testing_support::CompositingManager> compositor;
    {
      const testing_support::BlackBoxGrabs grabs({&window});
      compositor.emplace(program);
      if (!compositor->running()) GTEST_SKIP() << compositor->failure();
      // It paints the desktop grey: it has no picture of its own for a
      // plain colour. How soon it gets there is its own affair, slower on
      // a loaded machine; the watch answers within a second of it.
      EXPECT_TRUE(runUntil([&] { return desktopRepainted(desktop); }));
      EXPECT_TRUE(runUntil([&] { return watch.running(); }, atThisPace(1s)));
      EXPECT_EQ(grabs.blackGrabs(), 0) << "of " << grabs.grabs() << " grabs";
    }
    const auto aSecond = atThisPace(1s);
    compositor.reset();
    EXPECT_TRUE(runUntil([&] { return !watch.running(); }, aSecond));
  }
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true, false}));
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

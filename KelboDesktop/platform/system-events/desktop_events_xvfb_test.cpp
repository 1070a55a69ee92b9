// On a private Xvfb display: root-window property changes made by another
// client reach the source, and the active window's process is read from
// the window manager's properties; screens' changes, a dock window's
// among them, are reported once a turn.
#include "platform/system-events/desktop_events.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <unistd.h>

#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace platform::system_events {
namespace {

using testing_support::runUntil;
using testing_support::settle;

void xprop(const QStringList& arguments) {
  QProcess process;
  process.start("xprop", arguments);
  ASSERT_TRUE(process.waitForFinished(10000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

void setRootCardinal(const char* name, const QString& format, const QString& value) {
  xprop({"-root", "-f", name, format, "-set", name, value});
}

TEST(DesktopEventsUnderXvfb, ReportsEachChangeOfTheCurrentDesktopAndNothingElse) {
  DesktopEvents events;
  int changes = 0;
  QObject::connect(&events, &DesktopEvents::workspaceChanged, [&] { ++changes; });
  setRootCardinal("_NET_CURRENT_DESKTOP", "32c", "1");
  ASSERT_TRUE(runUntil([&] { return changes == 1; }));
  setRootCardinal("_NET_DESKTOP_NAMES", "8u", "one");
  setRootCardinal("_NET_CURRENT_DESKTOP", "32c", "0");
  ASSERT_TRUE(runUntil([&] { return changes == 2; }));
  settle();
  EXPECT_EQ(changes, 2);
}

TEST(DesktopEventsUnderXvfb, TheActiveWindowPidIsItsOwnersProcessId) {
  xprop({"-root", "-remove", "_NET_ACTIVE_WINDOW"});
  EXPECT_EQ(DesktopEvents::activeWindowPid(), 0);
  QWindow window;
  window.resize(40, 40);
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
  setRootCardinal("_NET_ACTIVE_WINDOW", "32x", QString::number(window.winId()));
  EXPECT_EQ(DesktopEvents::activeWindowPid(), getpid());
  xprop({"-root", "-remove", "_NET_ACTIVE_WINDOW"});
}

TEST(DesktopEventsUnderXvfb, ScreenChangesOfOneTurnAreReportedOnce) {
  DesktopEvents events;
  int reports = 0;
  QObject::connect(&events, &DesktopEvents::screenLayoutChanged, [&] { ++reports; });
  QScreen* screen = QGuiApplication::primaryScreen();
  emit screen->geometryChanged(screen->geometry());
  emit screen->availableGeometryChanged(screen->availableGeometry());
  emit qGuiApp->primaryScreenChanged(screen);
  EXPECT_EQ(reports, 0);
  settle();
  EXPECT_EQ(reports, 1);
}

// With no window manager, nothing publishes a work area: a bar's strut
// alone changes it.
TEST(DesktopEventsUnderXvfb, ADockWindowThatComesAndGoesIsAScreenChange) {
  DesktopEvents events;
  int reports = 0;
  QObject::connect(&events, &DesktopEvents::screenLayoutChanged, [&] { ++reports; });
  {
    testing_support::DockWindow bar(24);
    EXPECT_TRUE(runUntil([&] { return reports == 1; }));
  }
  EXPECT_TRUE(runUntil([&] { return reports == 2; }));
}

}  // namespace
}  // namespace platform::system_events

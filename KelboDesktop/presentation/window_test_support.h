// Helpers of the tests that open real windows on the private Xvfb display:
// running the X command-line tools on it (xdotool for input, xprop and
// xwininfo to read what the server holds) and waiting for Qt to see the
// result. GUI thread only.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/x11/input/x11_connection.h"
#include "testing/event_loop.h"

namespace presentation::testing {

// Runs an X tool to its end while Qt's events keep flowing; its output.
inline QString runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
  testing_support::runUntil([&] { return process.state() == QProcess::NotRunning; });
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
      << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString xdotool(const QStringList& arguments) { return runTool("xdotool", arguments); }

inline QString windowId(const QWindow& window) { return QString::number(window.winId()); }

// The window-manager states a pet's window carries that `window`'s
// _NET_WM_STATE, as xprop reads it, lacks, separated by spaces; empty when
// it has them all.
inline std::string missingPetStates(const QWindow& window) {
  const QString properties = runTool("xprop", {"-id", windowId(window), "_NET_WM_STATE"});
  const QRegularExpression states("_NET_WM_STATE\\(ATOM\\) = ([^\\n]*)");
  const QStringList present = states.match(properties).captured(1).split(", ");
  QStringList missing;
  for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE",
                            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    if (!present.contains(state)) missing << state;
  }
  return missing.join(' ').toStdString();
}

// What the server sent before now has been handled: a round trip on Qt's
// connection (the tools wait for the server before they exit), then the
// event loop.
inline void settleInput() {
  xcb_connection_t* connection = platform::x11::qtConnection();
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  testing_support::settle();
}

// A plain window of another part of the desktop, titled "Other" (a
// taskbar lists it): it counts the presses that reach it.
class OtherWindow : public QWidget {
 public:
  explicit OtherWindow(QRect geometry) {
    setWindowTitle("Other");
    setGeometry(geometry);
    setAutoFillBackground(true);
    setPalette(QPalette(Qt::darkBlue));
  }
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Whether `window` has been exposed and the server shows it.
inline bool waitShown(QWindow& window) {
  return testing_support::runUntil([&] { return window.isExposed(); });
}

}  // namespace presentation::testing

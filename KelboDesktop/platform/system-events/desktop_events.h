// The desktop's notifications that pets follow besides the D-Bus ones:
// - the active desktop changed: a change of _NET_CURRENT_DESKTOP on the X
//   root window;
// - the application became active: QGuiApplication's state turning active;
// - the screens changed: screens added or removed, another primary screen,
//   or a screen's geometry or available area changed, coalesced into one
//   report per turn of the event loop.
// Off the xcb platform the first never comes.
//
// Also answers which process owns the active window (_NET_ACTIVE_WINDOW and
// its _NET_WM_PID), 0 when none is known.
//
// Lives on the GUI thread and emits there; shared() makes it on first use.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QScreen;

namespace platform::system_events {

class DesktopEvents final : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // The process-wide source, made on first use; GUI thread, after the
  // QGuiApplication.
  static DesktopEvents& shared();

  // A source of its own (for tests); subscribes at once.
  explicit DesktopEvents(QObject* parent = nullptr);
  ~DesktopEvents() override;

  // The process id of the active window's owner; 0 when there is none or
  // it names none.
  static int64_t activeWindowPid();

 signals:
  void workspaceChanged();
  void applicationActivated();
  void screenLayoutChanged();

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  void watchRootProperties();
  void watchScreen(QScreen* screen);
  void screensChanged();

  uint32_t currentDesktopAtom_ = 0;
  bool screenReportQueued_ = false;
};

}  // namespace platform::system_events

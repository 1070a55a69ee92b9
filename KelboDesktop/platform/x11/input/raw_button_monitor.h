// Watches pointer button presses anywhere on the X display, in every
// application, without grabbing anything: XInput2 raw button events on the
// root window, read from a connection of its own (Qt's event loop does not
// pass raw events on). Each press is reported with the pointer's position
// in native pixels of the virtual screen. It watches from construction to
// destruction; off the xcb platform, or without XInput2, it never reports.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>

#include <memory>

class QSocketNotifier;
struct _XDisplay;

namespace platform::x11 {

class RawButtonMonitor : public QObject {
  Q_OBJECT
 public:
  explicit RawButtonMonitor(QObject* parent = nullptr);
  ~RawButtonMonitor() override;

  // Whether presses are being watched.
  bool isWatching() const { return display_ != nullptr; }

 signals:
  void pressed(QPoint nativePosition);

 private:
  void readEvents();

  _XDisplay* display_ = nullptr;
  int opcode_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::x11

// Whether a compositing manager runs on the display's first screen: whether
// the selection _NET_WM_CM_S0 has an owner. Only a compositing manager
// blends a translucent window over what lies below it; without one, X11
// shows its transparent pixels black, and windows that rely on
// transparency shape themselves instead.
//
// The watch asks for XFixes selection notifications on Qt's own connection
// and reads them from Qt's event stream, so a compositing manager that
// starts, stops or crashes is known as soon as the server says so, with no
// polling. Off the xcb platform (or without XFixes) nothing can be known
// or needs shaping: it then counts as running and never changes.
// The process has one watch, made on first use. GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

namespace platform::x11 {

class CompositingManagerWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  static CompositingManagerWatch& instance();

  bool running() const { return running_; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 signals:
  void runningChanged(bool running);

 private:
  CompositingManagerWatch();
  void setRunning(bool running);
  bool askOwner() const;

  uint32_t selection_ = 0;
  uint8_t notifyEvent_ = 0;
  bool running_ = true;
};

}  // namespace platform::x11

// Whether a compositing manager draws the windows on the display's first
// screen: the selection _NET_WM_CM_S0 has an owner, and it has redirected
// the top-level windows. Only a compositing manager blends a translucent
// window over what lies below it; without one, X11 shows its transparent
// pixels black, and windows that rely on transparency shape themselves
// instead.
//
// A compositing manager may take the selection well before it redirects
// the windows (picom does, by a tenth to half a second): until then the server
// draws them itself, and a window that dropped its shape would show as a
// black box. So an owner that appears counts once a small window of the
// watch's own, mapped outside the screen while it waits, is redirected,
// which is polled for; a selection that loses its owner counts at once.
// Keeping a shape under a compositing manager does no harm.
//
// The watch asks for XFixes selection notifications on Qt's own connection
// and reads them from Qt's event stream, so a compositing manager that
// starts, stops or crashes is known as soon as the server says so. Off the
// xcb platform (or without XFixes) nothing can be known or needs shaping:
// it then counts as running and never changes. The process has one watch,
// made on first use. GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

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
  // Follows a selection that has an owner (or none).
  void ownerChanged(bool owned);
  // Once the probe is redirected, a compositing manager runs; until then
  // the poll goes on.
  void checkRedirected();
  bool probeRedirected();
  void setProbeMapped(bool mapped);

  uint32_t selection_ = 0;
  uint8_t notifyEvent_ = 0;
  bool running_ = true;
  // The probe: an input-output window of the root's own depth, which only
  // a compositing manager redirects. The program's own windows cannot
  // serve: the server itself redirects a 32-bit window on a 24-bit root
  // (and the window manager's frame of one) to blend it. 0 without the
  // Composite extension, where no compositing manager can run.
  uint32_t probe_ = 0;
  // The id the probe's pixmap is asked under, each time anew.
  uint32_t probePixmap_ = 0;
  QTimer poll_;
  QElapsedTimer waiting_;
};

}  // namespace platform::x11

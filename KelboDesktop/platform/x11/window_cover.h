// Whether a window is wholly covered by others. Qt's xcb platform keeps a
// covered window exposed (it never asks the X server about visibility), so
// the watch asks for the window's visibility changes on Qt's own connection
// and reads them from Qt's event stream, following the window's X window
// when Qt makes it again. Under a compositing manager the server reports
// every window unobscured, and off xcb there is nothing to ask: the window
// then never counts as covered. GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>

namespace platform::x11 {

class WindowCover : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit WindowCover(QWindow& window);

  QWindow* window() const { return window_; }
  bool covered() const { return covered_; }

 signals:
  void coveredChanged(bool covered);

 protected:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void selectVisibility();
  void setCovered(bool covered);

  QPointer<QWindow> window_;
  // The X window whose changes count; 0 while it has none.
  uint32_t xWindow_ = 0;
  bool covered_ = false;
};

}  // namespace platform::x11

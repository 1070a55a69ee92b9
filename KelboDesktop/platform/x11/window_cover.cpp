#include "platform/x11/window_cover.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>

#include <cstdlib>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

// Adds visibility changes to the events this connection takes from
// `window`. The mask belongs to the connection, which Qt shares: what Qt
// asked for stays.
bool addVisibilityEvents(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr);
  if (reply == nullptr) return false;
  const uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::free(reply);
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
  return true;
}

}  // namespace

WindowCover::WindowCover(QWindow& window) : window_(&window) {
  window.installEventFilter(this);
  qGuiApp->installNativeEventFilter(this);
  selectVisibility();
}

void WindowCover::selectVisibility() {
  xWindow_ = 0;
  xcb_connection_t* connection = qtConnection();
  // winId() would make a native window that is not there yet.
  if (connection == nullptr || !window_ || window_->handle() == nullptr) return;
  const auto window = static_cast<xcb_window_t>(window_->winId());
  if (addVisibilityEvents(connection, window)) xWindow_ = window;
}

void WindowCover::setCovered(bool covered) {
  if (covered == covered_) return;
  covered_ = covered;
  emit coveredChanged(covered);
}

bool WindowCover::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::PlatformSurface) return false;
  if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
      QPlatformSurfaceEvent::SurfaceCreated) {
    selectVisibility();
  } else {
    // A window made again starts uncovered; the server says otherwise once
    // it is mapped.
    xWindow_ = 0;
    setCovered(false);
  }
  return false;
}

bool WindowCover::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (xWindow_ == 0 || type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != XCB_VISIBILITY_NOTIFY) return false;
  const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
  if (visibility->window == xWindow_) {
    setCovered(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
  }
  return false;
}

}  // namespace platform::x11

/*
 * Gathers X11 and Qt notifications into three signals, subscribing to all of them in the
 * constructor. Root window property changes pass through nativeEventFilter(), while the screen and
 * work area sources meet in screensChanged(), which merges them with one flag. Both paths emit
 * from a queued call, not from inside the notification; activation is passed on directly. The
 * active window lookup uses none of this state and asks the X server on each call.
 */
#include "platform/system-events/desktop_events.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/x11/input/x11_connection.h"
#include "platform/x11/work_area.h"

namespace platform::system_events {
namespace {

// The first 32-bit value of `property` on `window`, whatever its type;
// none when unset.
std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<uint32_t> value;
  // An unset property still gets a reply, but with format 0 and no data, so both checks are needed
  // before copying four bytes.
  if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    std::memcpy(&value.emplace(), xcb_get_property_value(reply), 4);
  }
  std::free(reply);
  return value;
}

}  // namespace

DesktopEvents& DesktopEvents::shared() {
  // Parented to the application, which deletes it; the static pointer is not reset then, so
  // shared() must not be used afterwards.
  static DesktopEvents* const events = new DesktopEvents(qGuiApp);
  return *events;
}

DesktopEvents::DesktopEvents(QObject* parent) : QObject(parent) {
  watchRootProperties();
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) emit applicationActivated();
  });
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    watchScreen(screen);
    screensChanged();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DesktopEvents::screensChanged);
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &DesktopEvents::screensChanged);
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
  connect(&platform::x11::WorkArea::instance(), &platform::x11::WorkArea::changed, this,
          &DesktopEvents::screensChanged);
}

DesktopEvents::~DesktopEvents() {
  // An atom that is set means the filter may be installed. qGuiApp is already null when the
  // application deletes this object as its child.
  if (currentDesktopAtom_ != XCB_ATOM_NONE && qGuiApp) {
    qGuiApp->removeNativeEventFilter(this);
  }
}

void DesktopEvents::watchRootProperties() {
  xcb_connection_t* c = x11::qtConnection();
  if (c == nullptr) return;
  currentDesktopAtom_ = x11::internAtom(c, "_NET_CURRENT_DESKTOP");
  if (currentDesktopAtom_ == XCB_ATOM_NONE) return;
  x11::addRootEvents(c, XCB_EVENT_MASK_PROPERTY_CHANGE);
  qGuiApp->installNativeEventFilter(this);
}

bool DesktopEvents::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The mask drops the top bit, which marks events sent by another client.
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
  if (notify->atom == currentDesktopAtom_) {
    QMetaObject::invokeMethod(this, &DesktopEvents::workspaceChanged, Qt::QueuedConnection);
  }
  // False lets Qt go on handling the event.
  return false;
}

void DesktopEvents::watchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, &DesktopEvents::screensChanged);
}

void DesktopEvents::screensChanged() {
  if (screenReportQueued_) return;
  screenReportQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before emitting, so a change caused by a receiver queues a new report and isn't
        // lost.
        screenReportQueued_ = false;
        emit screenLayoutChanged();
      },
      Qt::QueuedConnection);
}

int64_t DesktopEvents::activeWindowPid() {
  xcb_connection_t* c = x11::qtConnection();
  if (c == nullptr) return 0;
  const std::optional<uint32_t> window =
      cardinal(c, x11::rootWindow(c), x11::internAtom(c, "_NET_ACTIVE_WINDOW"));
  if (!window || *window == XCB_WINDOW_NONE) return 0;
  const std::optional<uint32_t> pid = cardinal(c, *window, x11::internAtom(c, "_NET_WM_PID"));
  return pid.value_or(0);
}

}  // namespace platform::system_events

#include "platform/x11/compositing_manager_watch.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdlib>

#include "platform/x11/application_watch.h"
#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;

// A compositing manager redirects the windows within a fraction of a
// second of taking the selection: polled often at first, so that the
// switch shows soon, then seldom, for one that keeps the windows
// unredirected (picom while a full-screen window is on top may).
constexpr auto kQuickPoll = 10ms;
constexpr auto kSlowPoll = 250ms;
constexpr auto kQuickPolling = 3s;

// XFixes must be told which version the client speaks before it serves any
// request; Qt did so on this connection, but the protocol asks it of every
// user.
bool startXFixes(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (extension == nullptr || !extension->present) return false;
  xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
      connection,
      xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr);
  const bool known = version != nullptr && version->major_version >= 1;
  std::free(version);
  return known;
}

// Composite too is told the client's version before it serves a request.
bool startComposite(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection, &xcb_composite_id);
  if (extension == nullptr || !extension->present) return false;
  xcb_discard_reply(connection, xcb_composite_query_version(connection, 0, 4).sequence);
  return true;
}

uint32_t makeProbe(xcb_connection_t* connection) {
  const uint32_t probe = xcb_generate_id(connection);
  // Override-redirect: no window manager frames, places or lists it.
  const uint32_t overrideRedirect = 1;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, rootWindow(connection), -10, -10, 1, 1,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  return probe;
}

}  // namespace

CompositingManagerWatch& CompositingManagerWatch::instance() {
  return applicationWatch<CompositingManagerWatch>([] { return new CompositingManagerWatch; });
}

CompositingManagerWatch::CompositingManagerWatch() : QObject(qGuiApp) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr || !startXFixes(connection)) return;
  selection_ = internAtom(connection, "_NET_WM_CM_S0");
  if (selection_ == XCB_ATOM_NONE) return;
  notifyEvent_ =
      static_cast<uint8_t>(xcb_get_extension_data(connection, &xcb_xfixes_id)->first_event +
                           XCB_XFIXES_SELECTION_NOTIFY);
  if (startComposite(connection)) {
    probe_ = makeProbe(connection);
    probePixmap_ = xcb_generate_id(connection);
  }
  connect(&poll_, &QTimer::timeout, this, [this] { checkRedirected(); });
  // Selected on the root window: Qt selects the same notifications on a
  // window of its own, and a second choice on that window would replace
  // Qt's.
  xcb_xfixes_select_selection_input(connection, rootWindow(connection), selection_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(connection);
  qGuiApp->installNativeEventFilter(this);
  // Asked after the selection is followed, so that no change falls between.
  running_ = false;
  ownerChanged(askOwner());
}

bool CompositingManagerWatch::askOwner() const {
  xcb_connection_t* connection = qtConnection();
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection_), nullptr);
  const bool owned = reply != nullptr && reply->owner != XCB_NONE;
  std::free(reply);
  return owned;
}

void CompositingManagerWatch::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  emit runningChanged(running);
}

void CompositingManagerWatch::ownerChanged(bool owned) {
  if (!owned || probe_ == 0) {
    poll_.stop();
    setProbeMapped(false);
    setRunning(owned);
    return;
  }
  if (running_ || poll_.isActive()) return;
  setProbeMapped(true);
  waiting_.start();
  poll_.start(kQuickPoll);
  checkRedirected();
}

void CompositingManagerWatch::checkRedirected() {
  if (!probeRedirected()) {
    if (std::chrono::milliseconds(waiting_.elapsed()) > kQuickPolling) poll_.setInterval(kSlowPoll);
    return;
  }
  poll_.stop();
  setProbeMapped(false);
  setRunning(true);
}

bool CompositingManagerWatch::probeRedirected() {
  // Naming the pixmap of a window that is not redirected is refused
  // (BadMatch); one that is named is freed at once.
  xcb_connection_t* connection = qtConnection();
  const xcb_void_cookie_t named =
      xcb_composite_name_window_pixmap_checked(connection, probe_, probePixmap_);
  xcb_generic_error_t* error = xcb_request_check(connection, named);
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  xcb_free_pixmap(connection, probePixmap_);
  xcb_flush(connection);
  return true;
}

void CompositingManagerWatch::setProbeMapped(bool mapped) {
  if (probe_ == 0) return;
  xcb_connection_t* connection = qtConnection();
  if (mapped) {
    xcb_map_window(connection, probe_);
  } else {
    xcb_unmap_window(connection, probe_);
  }
  xcb_flush(connection);
}

bool CompositingManagerWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != notifyEvent_) return false;
  const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
  // Qt's own notification for the same change passes here too: both say
  // the same, and ownerChanged ignores the second.
  if (notify->selection == selection_) ownerChanged(notify->owner != XCB_NONE);
  return false;
}

}  // namespace platform::x11

#include "platform/x11/compositing_manager_watch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QGuiApplication>
#include <QPointer>

#include <cstdlib>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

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

}  // namespace

CompositingManagerWatch& CompositingManagerWatch::instance() {
  // Owned by the application, so it goes with it; a later application
  // gets a watch of its own.
  static QPointer<CompositingManagerWatch> watch;
  if (!watch) watch = new CompositingManagerWatch;
  return *watch;
}

CompositingManagerWatch::CompositingManagerWatch() : QObject(qGuiApp) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr || !startXFixes(connection)) return;
  selection_ = internAtom(connection, "_NET_WM_CM_S0");
  if (selection_ == XCB_ATOM_NONE) return;
  notifyEvent_ =
      static_cast<uint8_t>(xcb_get_extension_data(connection, &xcb_xfixes_id)->first_event +
                           XCB_XFIXES_SELECTION_NOTIFY);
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
  running_ = askOwner();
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

bool CompositingManagerWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != notifyEvent_) return false;
  const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
  // Qt's own notification for the same change passes here too: both say
  // the same, and setRunning ignores the second.
  if (notify->selection == selection_) setRunning(notify->owner != XCB_NONE);
  return false;
}

}  // namespace platform::x11

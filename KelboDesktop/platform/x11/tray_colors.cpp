#include "platform/x11/tray_colors.h"

#include <QCoreApplication>

#include <cstdlib>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

// Four colours of red, green and blue from 0 to 65535: foreground, error,
// warning, success.
constexpr uint32_t kColorValues = 12;

}  // namespace

TrayColors::TrayColors(QObject* parent) : QObject(parent) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr) return;
  selection_ = internAtom(connection, "_NET_SYSTEM_TRAY_S0");
  colors_ = internAtom(connection, "_NET_SYSTEM_TRAY_COLORS");
  manager_ = internAtom(connection, "MANAGER");
  // A tray announces itself to the root window's structure listeners.
  addRootEvents(connection, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  watchOwner();
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayColors::~TrayColors() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

uint32_t TrayColors::watchOwner() {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr || selection_ == XCB_ATOM_NONE) return 0;
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection_), nullptr);
  const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(reply);
  if (owner != XCB_WINDOW_NONE && owner != owner_) {
    // The mask is this connection's, which Qt shares and which Qt's own
    // tray code sets on the same window: what it asked for stays.
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, owner), nullptr);
    const uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(connection, owner, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
  }
  owner_ = owner;
  return owner;
}

std::optional<QColor> TrayColors::foreground() {
  xcb_connection_t* connection = qtConnection();
  const xcb_window_t owner = watchOwner();
  if (connection == nullptr || owner == XCB_WINDOW_NONE || colors_ == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  const std::vector<uint32_t> values = cardinals(connection, owner, colors_, kColorValues);
  if (values.size() < 3) return std::nullopt;
  const auto channel = [](uint32_t value) { return static_cast<quint16>(std::min(value, 65535u)); };
  return QColor(
      QRgba64::fromRgba64(channel(values[0]), channel(values[1]), channel(values[2]), 65535));
}

bool TrayColors::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || selection_ == XCB_ATOM_NONE) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & ~0x80) {
    case XCB_CLIENT_MESSAGE: {
      const auto* client = static_cast<const xcb_client_message_event_t*>(message);
      if (client->type == manager_ && client->format == 32 &&
          client->data.data32[1] == selection_) {
        // After Qt's own tray code has taken the announcement (and set its
        // mask on the new owner).
        QMetaObject::invokeMethod(
            this,
            [this] {
              watchOwner();
              emit changed();
            },
            Qt::QueuedConnection);
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
      if (property->atom == colors_ && owner_ != 0 && property->window == owner_) emit changed();
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace platform::x11

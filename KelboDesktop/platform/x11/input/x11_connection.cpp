/*
 * Gives the other X11 code Qt's own xcb connection and small helpers that work on it. The helpers
 * that read from the server wait for its reply and free it themselves, so callers receive plain
 * values. They take the connection as given, so a caller checks qtConnection for null first.
 */
#include "platform/x11/input/x11_connection.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The zero argument lets the server create an atom it does not know yet, so a name never used
// before still yields an atom.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  return result;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

void addRootEvents(xcb_connection_t* connection, uint32_t events) {
  const xcb_window_t root = rootWindow(connection);
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, root), nullptr);
  // Setting the event mask replaces this connection's whole mask on the window, so the present one
  // is read first and the new bits are joined to it.
  const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | events;
  std::free(attributes);
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
}

std::vector<uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, uint32_t most) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, most),
      nullptr);
  std::vector<uint32_t> result;
  if (reply != nullptr && reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The property length is in bytes: 48 bytes make 12 values.
    result.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return result;
}

}  // namespace platform::x11

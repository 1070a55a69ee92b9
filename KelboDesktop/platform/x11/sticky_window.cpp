/*
 * Puts a window on all virtual desktops through two hints, the sticky state and the desktop
 * number. makeSticky first needs Qt's xcb connection and all three atoms, and changes nothing
 * without them. It then writes properties on a hidden window or sends two client messages about a
 * visible one, and flushes once for either route. Sticky is one state among several and must be
 * merged with those present, while the desktop is a single value and is simply overwritten.
 */
#include "platform/x11/sticky_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QWindow>

#include <cstdint>
#include <vector>

namespace platform::x11 {
namespace {

// On the wire this is an ordinary 32-bit desktop number with all bits set, which the window
// manager specification reserves for a window on all desktops.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// _NET_WM_STATE actions.
constexpr uint32_t kStateAdd = 1;
// Source indication of a normal application.
constexpr uint32_t kSourceApplication = 1;

// Waits for the server's answer, so each call costs a round trip; makeSticky makes three.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
      connection, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  free(reply);
  return result;
}

// The window's current _NET_WM_STATE atoms, so that adding ours keeps them.
std::vector<xcb_atom_t> currentStates(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  std::vector<xcb_atom_t> states;
  if (reply != nullptr) {
    // An unset property has format 0, and one of another type is not read as atoms; both leave the
    // list empty.
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      states.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
  }
  return states;
}

// The message names the window it is about but is delivered to the root, where the substructure
// masks bring it to the window manager.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                xcb_atom_t type, const std::array<uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

bool makeSticky(QWindow& window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return false;

  // Asking for the id creates the native window when there is none, so the properties can be set
  // before the first show.
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
  const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
  if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return false;

  if (!window.isVisible()) {
    std::vector<xcb_atom_t> states = currentStates(connection, id, state);
    // With states {A} the property becomes {A, sticky}; when sticky is already there the same list
    // is written back.
    if (std::find(states.begin(), states.end(), sticky) == states.end()) states.push_back(sticky);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
  } else {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The two messages lay out their data differently: the state message has the action first and
    // the source fourth, the desktop message has the desktop first and the source second.
    sendToRoot(connection, screen->root, id, state, {kStateAdd, sticky, 0, kSourceApplication, 0});
    sendToRoot(connection, screen->root, id, desktop, {kAllDesktops, kSourceApplication, 0, 0, 0});
  }
  xcb_flush(connection);
  return true;
}

}  // namespace platform::x11

/*
 * Marks a window to be skipped by taskbar and pager, by one of two routes chosen by whether the
 * window is visible. A hidden window gets its _NET_WM_STATE property rewritten with the two skip
 * atoms added; a visible one has a client message sent to the root window for the window manager
 * to act on. Both routes only queue requests on Qt's connection, so they share the flush at the
 * end.
 */
#include "platform/x11/input/taskbar_presence.h"

#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

// An unset property comes back with format 0 and no type, so it gives an empty list, as does a
// failed request.
std::vector<xcb_atom_t> currentStates(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024),
      nullptr);
  std::vector<xcb_atom_t> states;
  if (reply != nullptr && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
    states.assign(values, values + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return states;
}

// One _NET_WM_STATE message can change two states at once, so both skip atoms travel in a single
// request.
void askWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t state,
                      xcb_atom_t first, xcb_atom_t second) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = state;
  event.data.data32[0] = kStateAdd;
  event.data.data32[1] = first;
  event.data.data32[2] = second;
  event.data.data32[3] = kSourceApplication;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

bool keepOffTaskbarAndPager(QWindow& window) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr) return false;
  // winId() creates the native window if there is none yet, so there is an id to set the property
  // on before the first show.
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
  const std::array<xcb_atom_t, 2> skips{internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                        internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
  if (state == XCB_ATOM_NONE || skips[0] == XCB_ATOM_NONE || skips[1] == XCB_ATOM_NONE) {
    return false;
  }
  if (window.isVisible()) {
    askWindowManager(connection, id, state, skips[0], skips[1]);
  } else {
    std::vector<xcb_atom_t> states = currentStates(connection, id, state);
    for (xcb_atom_t skip : skips) {
      // Replacing the property drops whatever is not in this list, so the old states go back with
      // it, and a repeated call adds no duplicates.
      if (std::find(states.begin(), states.end(), skip) == states.end()) states.push_back(skip);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
  }
  xcb_flush(connection);
  // True means the requests were sent, not that a window manager honoured them.
  return true;
}

}  // namespace platform::x11

// The X connection of Qt's xcb platform, atoms on it and its root window. Null off xcb
// (offscreen tests, Wayland without XWayland), where callers do nothing.
// GUI thread only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace platform::x11 {

// Qt's connection, or null off the xcb platform.
xcb_connection_t* qtConnection();
// The atom of `name` (XCB_ATOM_NONE when the server does not answer).
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);
// The root window of the connection's first screen.
xcb_window_t rootWindow(xcb_connection_t* connection);
// Adds `events` to the root window's event mask. The mask belongs to the
// connection, which Qt shares: what Qt asked for stays.
void addRootEvents(xcb_connection_t* connection, uint32_t events);
// The first `most` 32-bit values of `property` on `window`, whatever its type;
// empty when unset or of another format.
std::vector<uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, uint32_t most = 1024);

}  // namespace platform::x11

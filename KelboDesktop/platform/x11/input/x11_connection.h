// The X connection of Qt's xcb platform, and atoms on it. Null off xcb
// (offscreen tests, Wayland without XWayland), where callers do nothing.
// GUI thread only.
#pragma once

#include <xcb/xcb.h>

namespace platform::x11 {

// Qt's connection, or null off the xcb platform.
xcb_connection_t* qtConnection();
// The atom of `name` (XCB_ATOM_NONE when the server does not answer).
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

}  // namespace platform::x11

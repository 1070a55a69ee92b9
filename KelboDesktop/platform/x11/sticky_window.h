// Shows a window on every virtual desktop, as the pet windows and the dock
// tile are: _NET_WM_STATE_STICKY in _NET_WM_STATE and _NET_WM_DESKTOP of
// 0xFFFFFFFF. Before the window is first mapped both are written as
// properties (which the window manager reads when it manages the window);
// on a mapped window they are asked for by client messages to the root
// window, as window managers expect. Off the xcb platform it does nothing.
// GUI thread only.
#pragma once

class QWindow;

namespace platform::x11 {

// Makes `window` sticky; returns false when there is no X connection.
bool makeSticky(QWindow& window);

}  // namespace platform::x11

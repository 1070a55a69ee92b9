// Keeps a window off the taskbar and the pager (_NET_WM_STATE_SKIP_TASKBAR
// and _NET_WM_STATE_SKIP_PAGER), as desktop pets and their panels are.
// Before the first map the states are added to the window's _NET_WM_STATE
// property, keeping the ones already there (Qt merges its own in at the
// map); on a mapped window they are asked of the window manager. Off the
// xcb platform it does nothing. GUI thread only.
#pragma once

class QWindow;

namespace platform::x11 {

// Returns false when there is no X connection.
bool keepOffTaskbarAndPager(QWindow& window);

}  // namespace platform::x11

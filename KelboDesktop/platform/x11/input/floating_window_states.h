// What a window manager keeps for a window that floats over the desktop
// (a pet, a panel beside it, the dock tile) for as long as the window
// lives: on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF, and
// _NET_WM_STATE_STICKY), off the taskbar and the pager
// (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER), and open: the window
// manager's close requests (WM_DELETE_WINDOW) are ignored, since the
// program alone hides such a window; its own QWindow::close() still acts.
//
// A window manager erases _NET_WM_STATE and _NET_WM_DESKTOP when a window
// is withdrawn (hidden), as EWMH asks, and reads them again at its next
// map: they are written before every map. A show right after a hide can
// map the window again before the window manager has seen it withdrawn,
// and erase them after they were written: so once the window manager
// manages the window, whatever it lacks is asked of it by client message,
// once per map (a window manager that refuses a state is not asked again
// and again); so is Qt's above of a stays-on-top window, which Qt writes
// before each map alone. The window is put back where the program last
// put it, when the window manager first shows it elsewhere.
//
// Off the xcb platform it does nothing. GUI thread only.
#pragma once

class QWindow;

namespace platform::x11 {

// Keeps the states for `window` from now on (written at once, as
// properties before the first map, else asked of the window manager);
// returns false when there is no X connection. Again on the same window
// does nothing more.
bool keepFloatingStates(QWindow& window);

// The program has just moved `window`, shown but not yet taken on by the
// window manager: the position asked again once it is, instead of the
// one the window was shown at. Does nothing on a window without the
// states, or once the window manager shows it.
void keepFloatingPosition(QWindow& window);

// Whether the window manager showed `window` elsewhere than the program
// put it and has not yet moved it back there: a picture drawn meanwhile
// would show where the window does not stay (i3 shows a window that wants
// no decorations 2 and 18 pixels off, then moves it). Ends once the window
// stands where the program put it, or after a quarter of a second.
bool movingIntoPlace(const QWindow& window);

}  // namespace platform::x11

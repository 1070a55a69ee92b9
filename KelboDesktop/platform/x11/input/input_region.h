// Lets pointer input pass through a window to whatever lies below it, or
// gives the window its input back, by setting its XShape input region to
// nothing or back to the whole window. The window stays mapped and keeps
// its id (Qt's WindowTransparentForInput would recreate and hide it). Off
// the xcb platform it does nothing. GUI thread only.
#pragma once

class QWindow;

namespace platform::x11 {

// Returns false when there is no X connection or no shape extension.
bool setInputPassesThrough(QWindow& window, bool passesThrough);

}  // namespace platform::x11

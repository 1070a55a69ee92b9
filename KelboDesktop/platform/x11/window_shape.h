// A window's bounding region, through the X Shape extension. Where no
// compositing manager blends a translucent window, the window is cut to
// its visible pixels instead, so that its transparent ones show what lies
// below rather than black. Rectangles are in the window's native pixels
// (origin top left). The input region is left alone: the server takes
// input only where both regions hold, so a click beside the visible pixels
// reaches the window below and click-through stays as it was. A window
// manager's frame around the window is given the same bounding region with
// it, as the window manager would once it heard of the change. Off the xcb
// platform, without the extension, or before the window has a native
// window, nothing happens and the calls return false. GUI thread only.
#pragma once

#include <QRect>

#include <vector>

class QWindow;

namespace platform::x11 {

// Sets the bounding region to the union of `rectangles`; an empty list
// leaves nothing of the window visible.
bool setBoundingRectangles(QWindow& window, const std::vector<QRect>& rectangles);
// Gives the window its whole rectangle back.
bool clearBoundingShape(QWindow& window);

}  // namespace platform::x11

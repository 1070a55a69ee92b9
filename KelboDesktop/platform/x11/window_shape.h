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

#include <QEvent>
#include <QRect>

#include <vector>

class QWindow;
struct xcb_connection_t;

namespace platform::x11 {

// Sets the bounding region to the union of `rectangles`; an empty list
// leaves nothing of the window visible.
bool setBoundingRectangles(QWindow& window, const std::vector<QRect>& rectangles);
// Gives the window its whole rectangle back.
bool clearBoundingShape(QWindow& window);

// What the server shows of a window where it has not drawn (a part that a
// resize added or an exposure uncovered): with a transparent background the
// server paints it transparent; without one (as Qt makes windows) it leaves
// it as it was, which a compositing manager shows as whatever the server's
// memory held, and a server drawing the screen as what lay there on it.
bool setTransparentBackground(QWindow& window, bool transparent);

// The notice the program sends a window of ours (and its widget, if any)
// just before it hides or closes it: what keeps the window shaped cuts it
// to nothing then, and gives it its shape back as it is shown again. The
// window manager's frame around the window, shaped as the window is,
// showed its black background where the window stood until it heard the
// window had gone, and a compositing manager painted that frame as a
// black box.
QEvent::Type beforeHidingEvent();

// While it lives, the first change of a window's shape holds the display
// for the program alone (a server grab) until it ends: the picture then
// drawn into the window reaches the screen with its new shape, as one.
// Between the two, the window shows its last picture in the new shape, its
// transparent pixels black without a compositing manager: where the shape
// grew, and all over after a window manager resized the window and left
// the last picture at its top left. Other programs' requests wait
// meanwhile; it costs two requests, no round trip, and none at all when
// the shape stays as it was. The picture goes over the same connection,
// Qt's, as Qt's GL on xcb swaps: over another it would wait for the hold,
// and a swap that waited for an answer would never end. One at a time, on
// the GUI thread.
class ShapeHold {
 public:
  ShapeHold();
  ~ShapeHold();
  ShapeHold(const ShapeHold&) = delete;
  ShapeHold& operator=(const ShapeHold&) = delete;

  // Holds the display from now, if it is not held yet.
  void hold(xcb_connection_t* connection);

 private:
  xcb_connection_t* held_ = nullptr;
};

}  // namespace platform::x11

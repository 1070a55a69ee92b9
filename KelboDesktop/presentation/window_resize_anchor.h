// Keeps the point where a pet stands fixed on the screen while its size
// changes: captured once when a resize begins (the window origin plus the
// view's canvas anchor, and the visible frame of the window's screen), then
// asked for the window frame of every previewed size. In the desktop frame.
// A plain value; any thread.
//
// KeptResizeAnchor carries the point from one resize to the next. A
// window's frame is in whole pixels, so a point taken again from it at each
// resize moved the pet by up to a pixel each time, the same way for the same
// sizes: the exact point is kept for as long as the window stands where the
// last resize put it, and taken from the window once anything else moved it.
#pragma once

#include <optional>

#include "presentation/desktop_geometry.h"

namespace presentation {

struct WindowResizeAnchor {
  Point point;
  Rect visibleFrame;

  // The frame of `size` whose `contentAnchor` lies on `point`, moved inside
  // `visibleFrame` where it would leave it.
  Rect frame(Size size, Point contentAnchor) const;
};

class KeptResizeAnchor {
 public:
  // The anchor of a resize that begins with the window's frame at `frame`
  // and its content's anchor at `contentAnchor`, inside `visibleFrame`.
  WindowResizeAnchor begin(Rect frame, Point contentAnchor, Rect visibleFrame) const;
  // `anchor` put the window at `frame` (as the window reads it back) with
  // its content's anchor at `contentAnchor`.
  void placed(const WindowResizeAnchor& anchor, Rect frame, Point contentAnchor);

 private:
  struct Placed {
    Point point;
    Rect frame;
    Point contentAnchor;
  };
  std::optional<Placed> last_;
};

}  // namespace presentation

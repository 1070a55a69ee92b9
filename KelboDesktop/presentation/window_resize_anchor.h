// Keeps the point where a pet stands fixed on the screen while its size
// changes: captured once when a resize begins (the window origin plus the
// view's canvas anchor, and the visible frame of the window's screen), then
// asked for the window frame of every previewed size. In the desktop frame.
// A plain value; any thread.
#pragma once

#include "presentation/desktop_geometry.h"

namespace presentation {

struct WindowResizeAnchor {
  Point point;
  Rect visibleFrame;

  // The frame of `size` whose `contentAnchor` lies on `point`, moved inside
  // `visibleFrame` where it would leave it.
  Rect frame(Size size, Point contentAnchor) const;
};

}  // namespace presentation

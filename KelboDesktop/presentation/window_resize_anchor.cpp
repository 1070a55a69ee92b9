#include "presentation/window_resize_anchor.h"

#include "presentation/window_position_rules.h"

namespace presentation {

Rect WindowResizeAnchor::frame(Size size, Point contentAnchor) const {
  const Point origin{point.x - contentAnchor.x, point.y - contentAnchor.y};
  return {clampedOrigin(visibleFrame, origin, size), size};
}

}  // namespace presentation

/*
 * Turns a fixed point into window frames and remembers the exact point between resizes.
 */
#include "presentation/window_resize_anchor.h"

#include "presentation/window_position_rules.h"

namespace presentation {

Rect WindowResizeAnchor::frame(Size size, Point contentAnchor) const {
  const Point origin{point.x - contentAnchor.x, point.y - contentAnchor.y};
  // The limit shifts the returned frame but not the point, so a later, smaller size can return to
  // it.
  return {clampedOrigin(visibleFrame, origin, size), size};
}

WindowResizeAnchor KeptResizeAnchor::begin(Rect frame, Point contentAnchor,
                                           Rect visibleFrame) const {
  // The comparison is exact: a moved window or a different content anchor makes the point be taken
  // anew.
  if (last_ && last_->frame == frame && last_->contentAnchor == contentAnchor) {
    return {last_->point, visibleFrame};
  }
  return {{frame.x + contentAnchor.x, frame.y + contentAnchor.y}, visibleFrame};
}

void KeptResizeAnchor::placed(const WindowResizeAnchor& anchor, Rect frame, Point contentAnchor) {
  last_ = Placed{anchor.point, frame, contentAnchor};
}

}  // namespace presentation

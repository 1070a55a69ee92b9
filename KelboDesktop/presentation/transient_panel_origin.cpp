#include "presentation/transient_panel_origin.h"

#include "design/popover_placement.h"

namespace presentation {
namespace {

constexpr design::PopoverSpacing kSpacing{.gap = 12, .margin = 12};

// The desktop frame mirrored top to bottom: y down, as the placement of
// every popover counts it. Its own inverse.
QRectF mirrored(const Rect& rect) { return {rect.x, -rect.maxY(), rect.width, rect.height}; }

}  // namespace

Point transientPanelOrigin(Size size, const Rect& anchor, const Rect& visible) {
  const QRectF frame =
      design::popoverFrame(mirrored(anchor), QSizeF(size.width, size.height), mirrored(visible),
                           design::PopoverSide::above, kSpacing);
  return {frame.x(), -frame.bottom()};
}

Rect screenlessPanelFrame(const Rect& anchor) { return anchor.insetBy(-300, -200); }

}  // namespace presentation

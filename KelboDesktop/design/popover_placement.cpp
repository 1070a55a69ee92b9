#include "design/popover_placement.h"

#include <algorithm>

namespace design {
namespace {

// A clamp whose lower bound wins when the popover is larger than the room.
qreal limited(qreal value, qreal lower, qreal upper) {
  return std::max(lower, std::min(value, upper));
}

// One axis: the anchor's and the work area's extent along it, and the
// popover's length.
struct Axis {
  qreal anchorStart, anchorEnd, areaStart, areaEnd, length;
};

// The start of the popover along the axis of its side: after the anchor
// (`after`) or before it, whichever has room, preferring `after`.
qreal sideStart(const Axis& a, bool after, PopoverSpacing spacing) {
  const qreal afterStart = a.anchorEnd + spacing.gap;
  const qreal beforeStart = a.anchorStart - spacing.gap - a.length;
  const qreal roomAfter = a.areaEnd - spacing.margin - afterStart;
  const qreal roomBefore = beforeStart - (a.areaStart + spacing.margin);
  const bool fitsAfter = roomAfter >= a.length;
  const bool fitsBefore = roomBefore >= 0;
  bool chooseAfter = after ? fitsAfter : !fitsBefore;
  if (!fitsAfter && !fitsBefore) {
    const qreal spaceBefore = roomBefore + a.length;
    chooseAfter = after ? roomAfter >= spaceBefore : roomAfter > spaceBefore;
  }
  const qreal start = chooseAfter ? afterStart : beforeStart;
  return limited(start, a.areaStart + spacing.margin, a.areaEnd - spacing.margin - a.length);
}

// The start of the popover across its side: centred on the anchor.
qreal centredStart(const Axis& a, PopoverSpacing spacing) {
  const qreal centre = (a.anchorStart + a.anchorEnd) / 2;
  return limited(centre - a.length / 2, a.areaStart + spacing.margin,
                 a.areaEnd - spacing.margin - a.length);
}

}  // namespace

QRectF popoverFrame(const QRectF& anchor, QSizeF size, const QRectF& workArea, PopoverSide side,
                    PopoverSpacing spacing) {
  const Axis horizontal{anchor.left(), anchor.right(), workArea.left(), workArea.right(),
                        size.width()};
  const Axis vertical{anchor.top(), anchor.bottom(), workArea.top(), workArea.bottom(),
                      size.height()};
  switch (side) {
    case PopoverSide::below:
    case PopoverSide::above:
      return {QPointF(centredStart(horizontal, spacing),
                      sideStart(vertical, side == PopoverSide::below, spacing)),
              size};
    case PopoverSide::right:
    case PopoverSide::left:
      return {QPointF(sideStart(horizontal, side == PopoverSide::right, spacing),
                      centredStart(vertical, spacing)),
              size};
  }
  return {anchor.topLeft(), size};
}

}  // namespace design

// Where a popover or panel the program places itself opens: on one side of
// its anchor, flipped to the other side when the work area (the screen less
// its panels and docks) has no room there, else on the side with more room
// and moved inside the work area, even if it then covers its anchor. Across
// the side it is centred on the anchor and moved inside the work area. A
// popover larger than the work area keeps its top left corner inside.
//
// Global coordinates, y down. A pure function; any thread.
#pragma once

#include <QRectF>
#include <QSizeF>

namespace design {

enum class PopoverSide { below, above, right, left };

struct PopoverSpacing {
  // Between the anchor and the popover.
  qreal gap = 0;
  // Kept free inside the work area's edges.
  qreal margin = 0;
};

QRectF popoverFrame(const QRectF& anchor, QSizeF size, const QRectF& workArea, PopoverSide side,
                    PopoverSpacing spacing = {});

}  // namespace design

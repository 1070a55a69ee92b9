// Converts between Qt's global coordinates (origin at the top-left of the
// virtual desktop, y down, logical pixels) and the desktop frame the
// placement rules use (origin at the primary screen's bottom-left corner,
// y up). Without a primary screen the primary frame is empty and only y
// flips. GUI thread only.
#pragma once

#include <QPointF>
#include <QRectF>

#include "presentation/desktop_geometry.h"

namespace presentation {

Rect toDesktop(const QRectF& rect);
QRectF toQt(const Rect& rect);
Point toDesktop(const QPointF& point);
QPointF toQt(Point point);

}  // namespace presentation

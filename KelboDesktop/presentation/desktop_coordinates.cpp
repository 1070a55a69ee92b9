#include "presentation/desktop_coordinates.h"

#include <QGuiApplication>
#include <QScreen>

namespace presentation {
namespace {

// The primary screen's frame in Qt coordinates. QRect::bottom() is one
// short of the edge, so the edges come from y + height.
QRectF primaryFrame() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? QRectF(primary->geometry()) : QRectF();
}

}  // namespace

Point toDesktop(const QPointF& point) {
  const QRectF primary = primaryFrame();
  return {point.x() - primary.x(), primary.y() + primary.height() - point.y()};
}

QPointF toQt(Point point) {
  const QRectF primary = primaryFrame();
  return {point.x + primary.x(), primary.y() + primary.height() - point.y};
}

Rect toDesktop(const QRectF& rect) {
  const Point bottomLeft = toDesktop(QPointF(rect.x(), rect.y() + rect.height()));
  return {bottomLeft, {rect.width(), rect.height()}};
}

QRectF toQt(const Rect& rect) {
  const QPointF topLeft = toQt(Point{rect.x, rect.y + rect.height});
  return {topLeft, QSizeF(rect.width, rect.height)};
}

}  // namespace presentation

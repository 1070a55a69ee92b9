// A picture of `size` scaled to fit `box` whole, keeping its aspect ratio,
// centred in it; the box itself for an empty size.
#pragma once

#include <QRectF>
#include <QSizeF>

namespace design {

inline QRectF aspectFitted(QSizeF size, const QRectF& box) {
  if (size.isEmpty()) return box;
  size.scale(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

}  // namespace design

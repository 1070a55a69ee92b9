/*
 * Paints the tile and keeps the image view, a child widget and so above it, at the same size and
 * rounded shape. The mask does not follow the size by itself, so each resize makes it anew.
 */
#include "works/work_thumbnail.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>

#include "design/controls/system_colors.h"
#include "works/work_image_view.h"

namespace works {

void clipToRoundedRect(QWidget& widget, qreal radius) {
  if (widget.width() <= 0 || widget.height() <= 0) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(widget.rect()), radius, radius);
  // A mask is made of whole pixels, so its corners are not smoothed as the painted tile's are.
  widget.setMask(QRegion(path.toFillPolygon().toPolygon()));
}

WorkThumbnail::WorkThumbnail(WorkImageLoader& loader, QWidget* parent)
    : QWidget(parent), image_(new WorkImageView(loader, this)) {
  image_->setFit(false);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WorkThumbnail::setSource(std::optional<QString> source) {
  image_->setSource(std::move(source));
}

void WorkThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(design::withOpacity(design::primaryColor(palette()), kTileOpacity));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

void WorkThumbnail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  image_->setGeometry(rect());
  // The mask is cut from the view's present size, so the geometry has to be set first.
  clipToRoundedRect(*image_, kRadius);
}

}  // namespace works

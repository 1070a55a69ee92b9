/*
 * Loads an image file and draws it at any size. load() keeps either the SVG's bytes or a decoded
 * raster, and paint() later chooses its way by whether SVG bytes are held. render() wraps paint()
 * in a fresh transparent image, and icon() builds its pixmaps from render().
 */
#include "design/brand_image.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace design {
namespace {

// Resource images are small; a larger file is not one of them.
constexpr qint64 kMaxBytes = 8 << 20;

std::optional<QByteArray> readSmallFile(const std::filesystem::path& file) {
  QFile input(QString::fromStdString(file.string()));
  // A file of exactly 8 MiB still passes. The size is checked before reading, so a huge file is
  // never pulled into memory.
  if (!input.open(QIODevice::ReadOnly) || input.size() > kMaxBytes) return std::nullopt;
  return input.readAll();
}

}  // namespace

std::optional<BrandImage> BrandImage::load(const std::filesystem::path& file) {
  const std::optional<QByteArray> bytes = readSmallFile(file);
  if (!bytes) return std::nullopt;
  BrandImage image;
  if (file.extension() == ".svg") {
    QSvgRenderer renderer(*bytes);
    if (!renderer.isValid()) return std::nullopt;
    // The source is kept rather than pixels, so each paint parses it again and draws it sharp at
    // the target's size.
    image.svg_ = *bytes;
    image.size_ = renderer.defaultSize();
  } else {
    image.raster_ = QImage::fromData(*bytes);
    if (image.raster_.isNull()) return std::nullopt;
    image.size_ = image.raster_.size();
  }
  // An SVG can be valid and still have no default size; it counts as not loaded.
  if (image.size_.isEmpty()) return std::nullopt;
  return image;
}

BrandImage BrandImage::asTemplate(QSizeF size, QString description) const {
  BrandImage image = *this;
  image.size_ = size;
  image.template_ = true;
  image.description_ = std::move(description);
  return image;
}

void BrandImage::paint(QPainter& painter, const QRectF& target) const {
  if (!svg_.isEmpty()) {
    QSvgRenderer(svg_).render(&painter, target);
  } else {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, raster_);
    painter.restore();
  }
}

QImage BrandImage::render(QSize pixels) const {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  return image;
}

QIcon BrandImage::icon(std::optional<QSizeF> points) const {
  QIcon icon;
  const QSize side = points.value_or(size_).toSize();
  // An 18 by 18 point image gives pixmaps of 18 and 36 pixels. The ratio of 2 on the second makes
  // it count as 18 points too, for high-density screens.
  for (int scale : {1, 2}) {
    QPixmap pixmap = QPixmap::fromImage(render(side * scale));
    pixmap.setDevicePixelRatio(scale);
    icon.addPixmap(pixmap);
  }
  icon.setIsMask(template_);
  return icon;
}

}  // namespace design

#include "design/tray_icon_image.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace design {
namespace {

const QColor kLightFigure(245, 245, 245);
const QColor kDarkOutline(20, 20, 20);

// `mask` filled with `color` where it is covered.
QImage tinted(QImage mask, const QColor& color) {
  QPainter painter(&mask);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(mask.rect(), color);
  return mask;
}

// The mask grown by `radius` pixels all around: each pixel takes the
// largest coverage within the radius.
QImage grown(const QImage& mask, int radius) {
  QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  for (int y = 0; y < mask.height(); ++y) {
    for (int x = 0; x < mask.width(); ++x) {
      int alpha = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          if (dx * dx + dy * dy > radius * radius + radius) continue;
          const QPoint at(x + dx, y + dy);
          if (mask.rect().contains(at)) alpha = std::max(alpha, qAlpha(mask.pixel(at)));
        }
      }
      out.setPixel(x, y, qPremultiply(qRgba(0, 0, 0, alpha)));
    }
  }
  return out;
}

}  // namespace

QImage trayIconImage(const BrandImage& figure, int side, std::optional<QColor> ink) {
  // The outline is about a twelfth of the side: two pixels at 24.
  const int outline = ink ? 0 : std::max(1, static_cast<int>(std::lround(side / 12.0)));
  QImage mask(QSize(side, side), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    figure.paint(painter, QRectF(outline, outline, side - 2 * outline, side - 2 * outline));
  }
  if (ink) return tinted(mask, *ink);
  QImage image = tinted(grown(mask, outline), kDarkOutline);
  QPainter painter(&image);
  painter.drawImage(0, 0, tinted(mask, kLightFigure));
  return image;
}

QIcon trayIcon(const BrandImage& figure, std::optional<QColor> ink) {
  QIcon icon;
  for (int side : {16, 20, 22, 24, 32, 48}) {
    icon.addPixmap(QPixmap::fromImage(trayIconImage(figure, side, ink)));
  }
  return icon;
}

}  // namespace design

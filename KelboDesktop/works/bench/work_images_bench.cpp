// The work image loader's thumbnail of a 12-megapixel JPEG (4000 × 3000)
// against decoding the same file at full size, measured in the same run
// (target at most 0.4): the thumbnail is decoded scaled, never whole.
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "figure.h"
#include "median_time.h"
#include "works/work_image_loader.h"

namespace {

// A photo-like picture: gradients and edges, so the encoder has work.
QString writeJpeg(const QTemporaryDir& folder) {
  QImage image(4000, 3000, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 4000, 3000);
  gradient.setColorAt(0, QColor(30, 80, 160));
  gradient.setColorAt(1, QColor(230, 180, 60));
  painter.fillRect(image.rect(), gradient);
  for (int i = 0; i < 200; ++i) {
    painter.setPen(QColor::fromHsv((i * 37) % 360, 200, 220));
    painter.drawEllipse(QPoint((i * 97) % 4000, (i * 53) % 3000), 40 + i, 30 + i);
  }
  painter.end();
  const QString path = folder.filePath(QStringLiteral("photo.jpg"));
  image.save(path, "JPEG", 90);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QImageReader::setAllocationLimit(0);
  const QTemporaryDir folder;
  const QString path = writeJpeg(folder);
  const double thumbnail = medianMilliseconds(7, [&] {
    if (!works::WorkImageLoader::decodeThumbnail(path)) std::abort();
  });
  const double full = medianMilliseconds(7, [&] {
    if (QImage(path).isNull()) std::abort();
  });
  std::printf(
      "12-megapixel JPEG: thumbnail %.1f ms, full decode %.1f ms, ratio %.2f (target <= 0.4)\n",
      thumbnail, full, thumbnail / full);
  print_figure("works.thumbnail_12mp_jpeg", thumbnail, "full_decode", full, "ms");
  return 0;
}

#include "testing/black_box_grabs.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

#include "testing/window_manager.h"

namespace testing_support {
namespace {

// The window's bounding region as the server holds it, grown by a pixel
// every way: the antialiased edge of what it shows may be dark.
QRegion shapeWithItsEdge(const QWindow& window) {
  QRegion shape;
  for (const QRect& r : x11::boundingRectangles(static_cast<uint32_t>(window.winId()))) {
    shape += r.adjusted(-1, -1, 1, 1);
  }
  return shape;
}

bool isBlack(QRgb pixel) { return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 24; }

int64_t blackIn(const QImage& image, const QRegion& region) {
  int64_t black = 0;
  for (const QRect& r : region) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = r.left(); x <= r.right(); ++x) black += isBlack(line[x]) ? 1 : 0;
    }
  }
  return black;
}

}  // namespace

BlackBoxGrabs::BlackBoxGrabs(const std::vector<const QWindow*>& windows) {
  for (const QWindow* window : windows) area_ |= window->geometry();
  for (const QWindow* window : windows) {
    const QRect rect = window->geometry().translated(-area_.topLeft());
    Watched watched;
    watched.outside =
        QRegion(rect) - shapeWithItsEdge(*window).translated(rect.topLeft()).intersected(rect);
    for (const QRect& r : watched.outside) watched.pixels += int64_t{r.width()} * r.height();
    watched_.push_back(watched);
  }
  QObject::connect(&timer_, &QTimer::timeout, [this] { grab(); });
  timer_.start(0);
}

void BlackBoxGrabs::grab() {
  const QImage image = QGuiApplication::primaryScreen()
                           ->grabWindow(0, area_.x(), area_.y(), area_.width(), area_.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  ++grabs_;
  for (const Watched& watched : watched_) {
    if (blackIn(image, watched.outside) * 50 > watched.pixels) {
      ++blackGrabs_;
      if (firstBlack_.isNull()) firstBlack_ = image;
      return;
    }
  }
}

}  // namespace testing_support

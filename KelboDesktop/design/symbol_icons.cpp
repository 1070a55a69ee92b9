#include "design/symbol_icons.h"
#include "design/utf8_text.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

Q_LOGGING_CATEGORY(lcSymbols, "kelbo.symbols")

namespace design {
namespace {

const QString kFolder = QStringLiteral(":/kelbo/symbols/");
// Beyond this many, a colour that animates would grow the cache for ever.
constexpr size_t kCachedSymbols = 256;

// Warns about `name` the first time only.
void reportUnknown(const QString& name) {
  static std::mutex mutex;
  static QSet<QString> reported;
  std::lock_guard lock(mutex);
  if (reported.contains(name)) return;
  reported.insert(name);
  qCWarning(lcSymbols) << "no symbol named" << name;
}

// The symbol drawn in black, filling `pixels`.
QImage renderShape(const QString& name, QSize pixels) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(kFolder + name + QStringLiteral(".svg"));
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace

const QStringList& symbolNames() {
  static const QStringList names = [] {
    QStringList all;
    for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.svg")}, QDir::Files)) {
      all << file.chopped(4);
    }
    all.sort();
    return all;
  }();
  return names;
}

bool hasSymbol(std::string_view name) { return symbolNames().contains(toQString(name)); }

QImage symbolImage(std::string_view name, int pixelSize, const QColor& color) {
  const QString symbol = toQString(name);
  if (!symbolNames().contains(symbol)) {
    reportUnknown(symbol);
    QImage empty(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    return empty;
  }
  // Symbols are drawn at each paint of their widgets (a card's at each frame
  // of the deck's turn), and reading and rendering the vector file costs far
  // more than the copy: one small cache per painting thread, for the few
  // symbols, sizes and colours in use.
  thread_local std::map<std::tuple<QString, int, quint64>, QImage> cache;
  const auto key = std::make_tuple(symbol, pixelSize, quint64(color.rgba64()));
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  QImage image = renderShape(symbol, QSize(pixelSize, pixelSize));
  // Keep the shape's coverage, take the colour.
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  painter.end();
  if (cache.size() >= kCachedSymbols) cache.clear();
  cache.emplace(key, image);
  return image;
}

void drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color) {
  const qreal side = std::min(box.width(), box.height());
  if (side <= 0) return;
  const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
  const int pixels = static_cast<int>(std::ceil(side * scale));
  QImage image = symbolImage(name, pixels, color);
  image.setDevicePixelRatio(scale);
  QRectF target(0, 0, side, side);
  target.moveCenter(box.center());
  painter.drawImage(target, image);
}

}  // namespace design

// One of the brand's resource images: a PNG or an SVG file of the resource
// folder, decoded when it is loaded. An image made a template is drawn in
// the colour of where it is shown (a mask icon), at a fixed size, with an
// accessible description.
//
// A value; paint() and render() may run on any thread, icon() only on the
// GUI thread (it makes pixmaps).
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <filesystem>
#include <optional>

class QPainter;
class QRectF;

namespace design {

class BrandImage {
 public:
  // The image in `file` (".png" or ".svg"); none when the file is missing
  // or does not decode.
  static std::optional<BrandImage> load(const std::filesystem::path& file);

  // The image as a template of `size` points described by `description`.
  BrandImage asTemplate(QSizeF size, QString description) const;

  // In points: the PNG's pixel size or the SVG's default size, unless set.
  QSizeF size() const { return size_; }
  bool isTemplate() const { return template_; }
  const QString& accessibleDescription() const { return description_; }

  // Draws the image scaled into `target`.
  void paint(QPainter& painter, const QRectF& target) const;
  // The image drawn into a transparent image of `pixels`.
  QImage render(QSize pixels) const;
  // An icon of the image at `points` (its own size unless given) and twice
  // it; a mask icon for a template. An icon shown smaller than the image
  // holds only the pixels it shows.
  QIcon icon(std::optional<QSizeF> points = std::nullopt) const;

 private:
  QImage raster_;
  QByteArray svg_;
  QSizeF size_;
  bool template_ = false;
  QString description_;
};

}  // namespace design

// The square picture of a work on its card: a faint tile of the primary
// colour at 0.025 under the work's image, which fills the square and is
// cropped to it, the whole clipped to a rounded square of radius 12. While
// the image is absent, loading or failed, the tile and the image view's own
// symbol show. As wide as it is laid out, and as high.
//
// A widget; GUI thread only. The loader must outlive it.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace works {

class WorkImageLoader;
class WorkImageView;

class WorkThumbnail : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  static constexpr qreal kTileOpacity = 0.025;

  explicit WorkThumbnail(WorkImageLoader& loader, QWidget* parent = nullptr);

  void setSource(std::optional<QString> source);
  WorkImageView* image() const { return image_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  QSize sizeHint() const override { return {160, 160}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  WorkImageView* image_;
};

// `widget` clipped to a rounded rectangle of `radius` filling it.
void clipToRoundedRect(QWidget& widget, qreal radius);

}  // namespace works

// The product's name drawn as a heading: "KELBO" as it stands (never
// translated), in the sidebar's or the sign-in window's brand font with its
// tracking, in the palette's text colour, always at its full size (never
// truncated or wrapped). Accessibility tools see a heading named "KELBO".
//
// A widget; GUI thread only.
#pragma once

#include <QWidget>

namespace design {

class BrandWordmark : public QWidget {
  Q_OBJECT

 public:
  enum class Placement { sidebar, login };

  explicit BrandWordmark(Placement placement, QWidget* parent = nullptr);

  Placement placement() const { return placement_; }
  // The brand font of the placement with its tracking.
  QFont wordmarkFont() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Placement placement_;
};

}  // namespace design

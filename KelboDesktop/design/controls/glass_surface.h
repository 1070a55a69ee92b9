// The card surface: a rounded rectangle of radius 16 filled with the canvas
// (opaque on a solid canvas or under reduce transparency, else the
// ultra-thin material), with a one-device-pixel rim and border and a soft
// shadow below. paintGlassSurface() draws it for any caller;
// KelboSurface is a container that draws it behind its content, laid out
// with the card inset. A widget cannot paint outside itself, so the
// container keeps a margin for the shadow around the card.
//
// GUI thread only (the painter may be on any thread with a QImage target).
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include "design/ui_environment.h"

class QPainter;

namespace design {

// One device pixel in points: 1 / max(scale, 1).
qreal hairlineWidth(qreal scale);

struct GlassLook {
  bool onSolidCanvas = false;
  qreal scale = 1;
  bool reduceTransparency = false;
  bool increasedContrast = false;
  ColorScheme scheme = ColorScheme::light;

  static GlassLook of(const QWidget& widget, bool onSolidCanvas);
  bool operator==(const GlassLook&) const = default;
};

// The opacity of the border: 0.24 with increased contrast, else 0.06.
qreal glassBorderOpacity(bool increasedContrast);

// Draws the shadow, fill, rim and border of a card filling `card`. The
// shadow reaches 11 points below and 8 points around `card`.
void paintGlassSurface(QPainter& painter, const QRectF& card, const GlassLook& look,
                       const QPalette& palette);

// The outline of a card filling `card`: what of it is not shadow.
QPainterPath glassSurfaceOutline(const QRectF& card);

// A soft shadow of a rounded rectangle: `color` blurred over `radius`
// points, moved down by `dy`.
void paintRoundedShadow(QPainter& painter, const QRectF& shape, qreal cornerRadius,
                        const QColor& color, qreal radius, qreal dy);

class KelboSurface : public QWidget {
  Q_OBJECT

 public:
  explicit KelboSurface(bool onSolidCanvas = false, QWidget* parent = nullptr);

  bool onSolidCanvas() const { return onSolidCanvas_; }
  // Room for the shadow: 8 points beside, 5 above, 11 below the card.
  static QMargins shadowMargins();
  // The card within the widget.
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool onSolidCanvas_;
};

}  // namespace design

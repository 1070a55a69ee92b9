// An indeterminate progress indicator: twelve spokes fading round a circle,
// drawn by us at the mini (10 points) or small (16 points) control size.
// paintBusyIndicator() draws one phase for a caller; the spokes turn one
// step every 1/12 s while a BusyIndicator is shown, and stand still under
// reduce motion.
//
// A widget; GUI thread only.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

#include "design/controls/system_colors.h"

class QPainter;

namespace design {

// Draws the spokes in `color`, centred in `box`, the brightest at `step`
// (0 to 11).
void paintBusyIndicator(QPainter& painter, const QRectF& box, const QColor& color, int step);

class BusyIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit BusyIndicator(ControlSize size, QWidget* parent = nullptr);

  // None: the palette's secondary text colour.
  void setTint(const QColor& tint);
  int step() const { return step_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ControlSize size_;
  QColor tint_;
  int step_ = 0;
  QBasicTimer timer_;
};

}  // namespace design

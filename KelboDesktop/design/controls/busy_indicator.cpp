/*
 * Paints a ring of spokes whose opacity falls with their distance behind the current step, and
 * advances that step with a timer. The free function holds the drawing and keeps no state; the
 * widget supplies its step and colour. Showing starts the timer and hiding stops it, so a hidden
 * indicator costs no wake-ups.
 */
#include "design/controls/busy_indicator.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

#include "design/ui_environment.h"

namespace design {
namespace {
constexpr int kSpokes = 12;
}

void paintBusyIndicator(QPainter& painter, const QRectF& box, const QColor& color, int step) {
  const qreal side = std::min(box.width(), box.height());
  const qreal outer = side / 2;
  const qreal inner = outer * 0.45;
  const qreal width = std::max<qreal>(side / 9, 1);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.center());
  for (int spoke = 0; spoke < kSpokes; ++spoke) {
    // Steps since this spoke was the brightest; adding kSpokes keeps the remainder from going
    // negative. At step 2, spoke 2 has age 0 and full opacity, spoke 1 has 0.93, and spoke 3 has
    // age 11 and 0.23.
    const int age = (step - spoke + kSpokes) % kSpokes;
    painter.setPen(QPen(withOpacity(color, 1.0 - age * 0.07), width, Qt::SolidLine, Qt::RoundCap));
    // The quarter turn back puts spoke 0 at the top; as y grows downwards, later spokes follow
    // clockwise.
    const qreal angle = spoke * 2 * M_PI / kSpokes - M_PI / 2;
    painter.drawLine(
        QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
        QPointF(std::cos(angle) * (outer - width / 2), std::sin(angle) * (outer - width / 2)));
  }
  painter.restore();
}

BusyIndicator::BusyIndicator(ControlSize size, QWidget* parent) : QWidget(parent), size_(size) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = static_cast<int>(busyIndicatorSide(size));
  setFixedSize(side, side);
}

void BusyIndicator::setTint(const QColor& tint) {
  tint_ = tint;
  update();
}

QSize BusyIndicator::sizeHint() const {
  const int side = static_cast<int>(busyIndicatorSide(size_));
  return {side, side};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBusyIndicator(painter, QRectF(rect()), tint_.isValid() ? tint_ : secondaryColor(palette()),
                     step_);
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
  // The timer keeps running, so turning starts again once the setting is switched off.
  if (UiEnvironment(*this).reduceMotion()) return;
  step_ = (step_ + 1) % kSpokes;
  update();
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Whole-number division gives 83 ms.
  timer_.start(1000 / kSpokes, this);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace design

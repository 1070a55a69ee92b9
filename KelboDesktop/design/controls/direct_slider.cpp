#include "design/controls/direct_slider.h"

#include <QMouseEvent>
#include <QStyleOptionSlider>

namespace design {

DirectSlider::DirectSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {}

void DirectSlider::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton ||
      minimum() == maximum() || handleRect().contains(point)) {
    return QSlider::mousePressEvent(event);
  }
  // Down before the value moves, so that a listener to the value alone
  // hears one drag, not a step and then a drag.
  setSliderDown(true);
  setSliderPosition(valueAt(point));
  // The rest of the press is QSlider's on the handle, now under the
  // pointer: a drag goes on from there.
  const QPointF onHandle = handleRect().center();
  QMouseEvent pressOnHandle(event->type(), onHandle, mapToGlobal(onHandle), event->button(),
                            event->buttons(), event->modifiers(), event->pointingDevice());
  QSlider::mousePressEvent(&pressOnHandle);
  event->setAccepted(pressOnHandle.isAccepted());
}

QRect DirectSlider::handleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

int DirectSlider::valueAt(QPoint point) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove =
      style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle =
      style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const auto along = [this](QPoint p) { return orientation() == Qt::Horizontal ? p.x() : p.y(); };
  const int length = along(QPoint(handle.width(), handle.height()));
  const int span = along(QPoint(groove.width(), groove.height())) - length;
  const int at = along(point - (handle.center() - handle.topLeft()) - groove.topLeft());
  return QStyle::sliderValueFromPosition(minimum(), maximum(), at, span, option.upsideDown);
}

}  // namespace design

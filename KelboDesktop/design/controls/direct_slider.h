// A slider that a press anywhere on its groove sets to the value under the
// pointer, the handle then following the pointer while the button is held,
// as a movie player's bars do: QSlider's own press on the groove only steps
// a page towards the pointer. The press is one drag from the handle's
// point of view: sliderPressed, the value, then sliderReleased at the end.
// The handle, the keys and the wheel (page_wheel.h) work as QSlider's. It
// knows no domain value.
//
// A widget; GUI thread only.
#pragma once

#include <QSlider>

namespace design {

class DirectSlider : public QSlider {
  Q_OBJECT

 public:
  explicit DirectSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect handleRect() const;
  // The value whose handle is centred on `point`.
  int valueAt(QPoint point) const;
};

}  // namespace design

// The press look of the sidebar's rows: the row at opacity 0.65 while
// pressed, 1 otherwise, eased out over 0.08 s (at once under reduce
// motion). No scaling and no background change.
//
// A member of its button, fed the button's events; GUI thread only.
#pragma once

#include <QtGlobal>

#include <functional>

class QAbstractButton;

namespace design {

class AnimatedValue;

class NavigationPressStyle {
 public:
  static constexpr qreal kPressedOpacity = 0.65;

  explicit NavigationPressStyle(QAbstractButton& button);

  qreal opacity() const;
  // Follows the button's pressed flag; call after each event.
  void follow();
  // Called with each new opacity, for parts of the row that paint
  // themselves (child widgets).
  void setOnChange(std::function<void(qreal)> onChange);

 private:
  QAbstractButton& button_;
  bool wasDown_ = false;
  // Made last: making it sends the button an event, which calls follow().
  AnimatedValue* opacity_ = nullptr;
};

}  // namespace design

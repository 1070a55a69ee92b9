/*
 * Turns a button's pressed flag into an animated opacity: follow() compares the flag with the one
 * last seen and starts a run towards the new end value only when it changed.
 */
#include "design/controls/navigation_press.h"

#include <QAbstractButton>

#include "design/controls/animated_value.h"
#include "design/ui_environment.h"

namespace design {

NavigationPressStyle::NavigationPressStyle(QAbstractButton& button) : button_(button) {
  opacity_ = new AnimatedValue(&button, 1);
}

qreal NavigationPressStyle::opacity() const { return opacity_ ? opacity_->value() : 1; }

void NavigationPressStyle::setOnChange(std::function<void(qreal)> onChange) {
  // Adds a connection, so a second call leaves the earlier callback in place.
  QObject::connect(opacity_, &AnimatedValue::changed, opacity_, std::move(onChange));
}

void NavigationPressStyle::follow() {
  if (!opacity_ || button_.isDown() == wasDown_) return;
  wasDown_ = button_.isDown();
  opacity_->animateTo(wasDown_ ? kPressedOpacity : 1,
                      ControlMotion::press(0.08, UiEnvironment(button_).reduceMotion()));
}

}  // namespace design

#include "design/controls/animated_value.h"

#include <QWidget>

namespace design {

namespace {

QEasingCurve bezier(QPointF first, QPointF second) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(first, second, QPointF(1, 1));
  return curve;
}

}  // namespace

std::optional<KelboAnimation> ControlMotion::settle(bool reduceMotion) {
  if (reduceMotion) return std::nullopt;
  // A cubic Hermite segment with zero end speeds: time runs evenly, the
  // value eases in and out.
  return KelboAnimation{KelboMotion::responseDuration,
                        bezier(QPointF(1.0 / 3, 0), QPointF(2.0 / 3, 1))};
}

std::optional<KelboAnimation> ControlMotion::press(double seconds, bool reduceMotion) {
  if (reduceMotion) return std::nullopt;
  return KelboAnimation{seconds, bezier(QPointF(0, 0), QPointF(0.58, 1))};
}

AnimatedValue::AnimatedValue(QWidget* owner, qreal initial)
    : QObject(owner), owner_(owner), value_(initial), target_(initial) {}

void AnimatedValue::animateTo(qreal target, const std::optional<KelboAnimation>& animation) {
  if (target == target_ && (isAnimating() || value_ == target)) return;
  target_ = target;
  stop();
  if (animation && animation->duration > 0) {
    run(value_, target, *animation);
  } else {
    set(target);
  }
}

void AnimatedValue::pulse(qreal from, qreal to, const std::optional<KelboAnimation>& animation) {
  target_ = to;
  stop();
  set(from);
  if (animation && animation->duration > 0 && from != to) {
    run(from, to, *animation);
  } else {
    set(to);
  }
}

void AnimatedValue::run(qreal from, qreal to, const KelboAnimation& animation) {
  auto* running = new QVariantAnimation(this);
  animation.applyTo(*running);
  running->setStartValue(from);
  running->setEndValue(to);
  connect(running, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { set(value.toReal()); });
  connect(running, &QVariantAnimation::finished, this, [this, running] {
    set(target_);
    if (animation_ == running) animation_ = nullptr;
    running->deleteLater();
  });
  animation_ = running;
  running->start();
}

void AnimatedValue::stop() {
  if (!animation_) return;
  QVariantAnimation* running = animation_;
  animation_ = nullptr;
  running->disconnect(this);
  running->stop();
  running->deleteLater();
}

void AnimatedValue::set(qreal value) {
  if (value == value_) return;
  value_ = value;
  if (owner_) owner_->update();
  emit changed(value);
}

}  // namespace design

/*
 * Builds an animation as a duration and an easing curve, or none when motion is reduced. Two of
 * the curves are Bezier splines; the carousel's is a function that replays a spring over its
 * settling time. applyTo hands duration and curve to a Qt animation.
 */
#include "design/motion.h"

#include <QPointF>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace design {
namespace {

constexpr double kSpringResponse = 0.32;
// About 19.63 per second, which makes the settling time 9.2334 / 19.63, about 0.47 s.
constexpr double kSpringOmega = 2 * std::numbers::pi / kSpringResponse;
// Where a critically damped spring is within 0.1% of its target:
// (1 + x) e^-x = 0.001 at x = 9.2334.
constexpr double kSpringSettlingTime = 9.2334 / kSpringOmega;

double springPosition(double seconds) {
  const double x = kSpringOmega * seconds;
  return 1 - (1 + x) * std::exp(-x);
}

// The spring over its settling time, scaled to end exactly at 1.
qreal springEasing(qreal progress) {
  // The bare spring has only reached 0.999 at progress 1; the division removes that last small
  // jump.
  return springPosition(progress * kSpringSettlingTime) / springPosition(kSpringSettlingTime);
}

QEasingCurve bezier(QPointF first, QPointF second) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // Callers give only the two control points; the curve starts at (0, 0) and must end at (1, 1).
  curve.addCubicBezierSegment(first, second, QPointF(1, 1));
  return curve;
}

}  // namespace

void KelboAnimation::applyTo(QVariantAnimation& animation) const {
  // The carousel's 0.4703 s become 470 ms.
  animation.setDuration(static_cast<int>(std::lround(duration * 1000)));
  animation.setEasingCurve(easing);
}

namespace KelboMotion {

std::optional<KelboAnimation> carousel(bool reduceMotion) {
  if (reduceMotion) return std::nullopt;
  QEasingCurve spring;
  spring.setCustomType(&springEasing);
  return KelboAnimation{kSpringSettlingTime, spring};
}

std::optional<KelboAnimation> response(bool reduceMotion) {
  if (reduceMotion) return std::nullopt;
  return KelboAnimation{responseDuration, bezier({0.42, 0}, {0.58, 1})};
}

std::optional<KelboAnimation> navigation(bool reduceMotion) {
  if (reduceMotion) return std::nullopt;
  return KelboAnimation{0.14, bezier({0, 0}, {0.58, 1})};
}

}  // namespace KelboMotion
}  // namespace design

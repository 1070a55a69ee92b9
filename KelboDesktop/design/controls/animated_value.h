// A number a control paints with (an opacity, an offset), moved to a new
// value either at once or over an animation. Each move with an animation
// makes one QVariantAnimation, which goes when it ends; a move without one
// (reduce motion) makes no animation object at all. Every step repaints the
// owner.
//
// Owned by its widget (a QObject child); GUI thread only.
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include <optional>

#include "design/motion.h"

class QWidget;

namespace design {

namespace ControlMotion {
// The way back of a keyframe: a cubic curve over 0.18 s that starts and
// ends at rest speed; none under reduce motion.
std::optional<KelboAnimation> settle(bool reduceMotion);
// A press or release: ease-out over `seconds`; none under reduce motion.
std::optional<KelboAnimation> press(double seconds, bool reduceMotion);
}  // namespace ControlMotion

class AnimatedValue : public QObject {
  Q_OBJECT

 public:
  AnimatedValue(QWidget* owner, qreal initial);

  qreal value() const { return value_; }
  qreal target() const { return target_; }
  bool isAnimating() const { return animation_ != nullptr; }

  // Moves to `target` from where it is now, over `animation` or at once.
  // Moving to the target it already heads for changes nothing.
  void animateTo(qreal target, const std::optional<KelboAnimation>& animation);
  // Jumps to `from` at once, then runs back to `to` over `animation` (at
  // once without one).
  void pulse(qreal from, qreal to, const std::optional<KelboAnimation>& animation);

 signals:
  void changed(qreal value);

 private:
  void set(qreal value);
  void run(qreal from, qreal to, const KelboAnimation& animation);
  void stop();

  QWidget* owner_;
  qreal value_;
  qreal target_;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace design

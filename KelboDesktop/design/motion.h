// Motion tokens: the animations of the interface as a duration and an
// easing curve, or none when the user asked to reduce motion (the change
// then takes effect at once). Pure functions; any thread.
#pragma once

#include <QEasingCurve>

#include <optional>

class QVariantAnimation;

namespace design {

struct KelboAnimation {
  double duration = 0;  // seconds
  QEasingCurve easing;

  // Sets the duration (whole milliseconds) and easing of `animation`.
  void applyTo(QVariantAnimation& animation) const;
};

namespace KelboMotion {

inline constexpr double responseDuration = 0.18;

// The pet carousel: a critically damped spring of response 0.32 s, over the
// time it takes to settle.
std::optional<KelboAnimation> carousel(bool reduceMotion);
// State changes of the window shells: ease-in-out over responseDuration.
std::optional<KelboAnimation> response(bool reduceMotion);
// Hover and other look changes: ease-out over 0.14 s.
std::optional<KelboAnimation> navigation(bool reduceMotion);

}  // namespace KelboMotion
}  // namespace design

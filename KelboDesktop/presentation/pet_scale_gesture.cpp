/*
 * Keeps a finite, clamped size from begin on and multiplies it by a capped exponential step for
 * each scroll until end.
 */
#include "presentation/pet_scale_gesture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pet-settings/desktop_pet_size.h"

namespace presentation {
namespace {

using pet_settings::DesktopPetSize;

constexpr double kPreciseFactor = 0.004;
constexpr double kLineFactor = 0.04;
constexpr double kMaximumStep = 0.25;

}  // namespace

void PetScaleGesture::begin(double size) {
  isActive_ = true;
  value_ = std::isfinite(size) ? DesktopPetSize::clamped(size) : DesktopPetSize::standard;
}

std::optional<double> PetScaleGesture::scroll(double delta, bool precise, bool inverted) {
  if (!isActive_ || !std::isfinite(delta)) return std::nullopt;
  const double factor = (precise ? kPreciseFactor : kLineFactor) * (inverted ? -1 : 1);
  // Ten pixels or one line both give 0.04, and 300 × e^0.04 rounds to 312.
  const double step = std::clamp(delta * factor, -kMaximumStep, kMaximumStep);
  value_ = DesktopPetSize::clamped(value_ * std::exp(step));
  // Only the result is rounded; value_ keeps its fraction for the next step.
  return std::round(value_);
}

bool PetScaleGesture::end() { return std::exchange(isActive_, false); }

}  // namespace presentation

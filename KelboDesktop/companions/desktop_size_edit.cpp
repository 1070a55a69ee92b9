/*
 * Keeps the size an edit began at between calls, so that finish() compares the two ends of the
 * edit and ignores the sizes passed on the way.
 */
#include "companions/desktop_size_edit.h"

#include <cmath>

#include "pet-settings/desktop_pet_size.h"

namespace companions {

std::optional<double> DesktopSizeEdit::preview(double current, double proposed) {
  if (!std::isfinite(proposed) || proposed < pet_settings::DesktopPetSize::minimum ||
      proposed > pet_settings::DesktopPetSize::maximum) {
    return std::nullopt;
  }
  const double rounded = std::round(proposed);
  if (rounded == current) return std::nullopt;
  // Set once per edit: after 300, 320 and 340 it still holds 300.
  if (!initial_) initial_ = current;
  return rounded;
}

bool DesktopSizeEdit::finish(double current) {
  const bool changed = initial_ && *initial_ != current;
  initial_.reset();
  return changed;
}

}  // namespace companions

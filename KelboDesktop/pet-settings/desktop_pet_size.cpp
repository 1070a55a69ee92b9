/*
 * Limits a pet's size to its range: 100 becomes 180, 481 becomes 480.
 */
#include "pet-settings/desktop_pet_size.h"

#include <algorithm>

namespace pet_settings {

// The value stands first in both calls because std::max and std::min return their first argument
// when the comparison is false, as with NaN.
double DesktopPetSize::clamped(double value) { return std::min(std::max(value, minimum), maximum); }

}  // namespace pet_settings

/*
 * Limits a size to minimum through maximum; NaN passes through unchanged.
 */
#include "companions/desktop_pet_size.h"

#include <algorithm>

namespace companions {

double DesktopPetSize::clamped(double value) { return std::min(std::max(value, minimum), maximum); }

}  // namespace companions

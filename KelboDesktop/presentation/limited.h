// A clamp whose lower bound wins when the bounds overlap (std::clamp needs
// lower <= upper): a window larger than its screen keeps its top left corner
// on the screen.
#pragma once

#include <algorithm>

namespace presentation {

inline double limited(double value, double lower, double upper) {
  return std::min(std::max(value, lower), std::max(lower, upper));
}

}  // namespace presentation

// Where a pet window was, independent of the display arrangement: the
// identity of the display and the pet's anchor point as fractions of that
// display's visible frame, measured from its bottom-left corner (0 is the
// left or bottom edge, 1 the right or top edge). A plain value; any thread.
#pragma once

#include <string>

namespace pet_settings {

struct WindowPlacement {
  // The display identity, or "main" for a display without one.
  std::string display;
  double x = 0;
  double y = 0;

  bool operator==(const WindowPlacement&) const = default;
};

}  // namespace pet_settings

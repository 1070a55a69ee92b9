// Where a transient panel opens beside a pet, in the desktop frame: 12
// points above the pet's window when it fits 12 points inside the visible
// frame, else below it, centred on it, placed as every popover is
// (design/popover_placement.h). Pure functions; any thread.
#pragma once

#include "presentation/desktop_geometry.h"

namespace presentation {

// The origin of a panel of `size` beside `anchor` within `visible`.
Point transientPanelOrigin(Size size, const Rect& anchor, const Rect& visible);

// The frame a panel keeps within when no screen is known: the anchor grown
// by 300 points left and right and 200 below and above.
Rect screenlessPanelFrame(const Rect& anchor);

}  // namespace presentation

// The rules that place pet windows, in the desktop frame (see
// desktop_geometry.h): the first window's frame, the free slot for a new
// pet, a placement's fractions and the origin that puts them back, and the
// limit that keeps a window inside a visible frame. Pure functions; any
// thread. WindowPosition applies them to real windows and screens.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "pet-settings/window_placement.h"
#include "presentation/desktop_geometry.h"

namespace presentation {

// A new pet window: 300 x 300 points, 40 points inside the right and bottom
// edges of the visible frame, or of (0, 0, 1200, 800) without a screen.
Rect firstPetWindowFrame(const std::optional<Rect>& visible);

// The 15 slots a new window of `size` may take in `visible`: three rows from
// the bottom, five columns from the right, 24 points from the right and
// bottom edges and 20 points apart, each kept inside `visible` (its left
// and bottom edges win when the window is larger).
std::array<Rect, 15> windowSlots(const Rect& visible, Size size);

// The first slot that no occupied frame (grown by 12 points) overlaps, else
// the least overlapped one, the earlier among equals.
Rect freeSlot(const Rect& visible, Size size, const std::vector<Rect>& occupied);

// The anchor's position (window origin plus the anchor in content
// coordinates) as fractions of `visible`, not limited to 0...1.
pet_settings::WindowPlacement captureFractions(const std::string& display, const Rect& visible,
                                               Point windowOrigin, Point anchor);

// The fractions a restore uses: the placement's limited to 0...1, with 0.85
// and 0.06 for a missing placement or a fraction that is not finite.
Point restoreFractions(const std::optional<pet_settings::WindowPlacement>& placement);

// The window origin that puts `anchor` (in content coordinates) at
// `fractions` of `visible`.
Point restoreOrigin(const Rect& visible, Point fractions, Point anchor);

// `origin` moved so that a window of `size` stays inside `visible`; a window
// larger than `visible` is aligned with its left or bottom edge.
Point clampedOrigin(const Rect& visible, Point origin, Size size);

}  // namespace presentation

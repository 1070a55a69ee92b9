// Places pet windows on real screens by the rules of
// window_position_rules.h: a free slot for a new pet on the screen under the
// pointer, the placement that survives restarts and display changes, its
// restore, and the limit that keeps a window inside its screen's visible
// frame (its work area, platform/x11/work_area.h). Screens come from Qt; the main screen
// is that of the application's active window, else the primary one.
// Without screens every operation does nothing. GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pet-settings/window_placement.h"
#include "presentation/desktop_geometry.h"
#include "presentation/pet_panel.h"

class QScreen;

namespace presentation {

struct WindowPosition {
  // Moves the window to the first free slot away from `occupied` (frames of
  // the other pet windows, desktop frame).
  static void placeNew(PetPanel& window, const std::vector<Rect>& occupied);
  // Where the window's `anchor` (content coordinates) is; none without a
  // screen.
  static std::optional<pet_settings::WindowPlacement> capture(const PetPanel& window, Point anchor);
  // Puts the window's `anchor` back on `placement` (its display, else the
  // main screen; the default spot without a placement), inside the screen.
  static void restore(const std::optional<pet_settings::WindowPlacement>& placement,
                      PetPanel& window, Point anchor);
  // Keeps the window inside the visible frame of `screen`, else of its own
  // screen, else of the main screen.
  static void clamp(PetPanel& window, QScreen* screen = nullptr);
  static std::string displayID(const QScreen& screen);

  // The main screen, or null.
  static QScreen* mainScreen();
  // A screen's visible frame in the desktop frame.
  static Rect visibleFrame(const QScreen& screen);
};

}  // namespace presentation

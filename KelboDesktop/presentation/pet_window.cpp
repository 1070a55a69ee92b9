/*
 * Wraps the view in a panel and sets its first frame from the main screen's visible frame, passing
 * none when no screen exists.
 */
#include "presentation/pet_window.h"

#include <QScreen>

#include "presentation/window_position.h"
#include "presentation/window_position_rules.h"

namespace presentation {

PetPanel PetWindow::make(PetView& view) {
  PetPanel panel(view);
  std::optional<Rect> visible;
  if (const QScreen* screen = WindowPosition::mainScreen()) {
    visible = WindowPosition::visibleFrame(*screen);
  }
  panel.setFrame(firstPetWindowFrame(visible));
  return panel;
}

}  // namespace presentation

// Makes a pet's window: the view itself becomes a pet window of 300 x 300
// points, 40 points inside the bottom-right corner of the main screen's
// visible frame, not shown yet. Its owner shows it once it has its place
// and size: a window mapped before them showed at its first place and
// size, black where nothing was drawn yet, until it took them. GUI thread
// only.
#pragma once

#include "presentation/pet_panel.h"
#include "presentation/pet_view.h"

namespace presentation {

struct PetWindow {
  // The view must outlive the returned handle.
  static PetPanel make(PetView& view);
};

}  // namespace presentation

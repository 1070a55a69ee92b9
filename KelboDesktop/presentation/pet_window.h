// Makes a pet's window: the view itself becomes a shown pet window of 300 x
// 300 points, 40 points inside the bottom-right corner of the main
// screen's visible frame. GUI thread only.
#pragma once

#include "presentation/pet_panel.h"
#include "presentation/pet_view.h"

namespace presentation {

struct PetWindow {
  // The view must outlive the returned handle.
  static PetPanel make(PetView& view);
};

}  // namespace presentation

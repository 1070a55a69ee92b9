// The name a pet's phase shows under on the home page: in its status badge,
// the carousel's index strip and the carousel's accessible label. A pure
// function; any thread.
#pragma once

#include "companions/companion_phase.h"
#include "design/copy_key.h"

namespace main_window {

// The key of the phase's name; no two phases share one.
design::CopyKey titleKey(companions::CompanionPhase phase);

}  // namespace main_window

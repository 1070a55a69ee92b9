#include "companions/companion_phase.h"

namespace companions {

CompanionPhase resolve(bool failed, bool hidden, bool userPaused, bool systemPaused,
                       bool presented) {
  if (failed) return CompanionPhase::failed;
  if (hidden) return CompanionPhase::hidden;
  if (userPaused) return CompanionPhase::paused;
  if (systemPaused) return CompanionPhase::resting;
  return presented ? CompanionPhase::playing : CompanionPhase::preparing;
}

}  // namespace companions

#include "companions/companion_phase.h"

namespace companions {

design::CopyKey titleKey(CompanionPhase phase) {
  using design::CopyKey;
  switch (phase) {
    case CompanionPhase::idle:
      return CopyKey::idle;
    case CompanionPhase::preparing:
      return CopyKey::preparing;
    case CompanionPhase::recovering:
      return CopyKey::companionRecovering;
    case CompanionPhase::playing:
      return CopyKey::playing;
    case CompanionPhase::paused:
      return CopyKey::paused;
    case CompanionPhase::hidden:
      return CopyKey::hidden;
    case CompanionPhase::resting:
      return CopyKey::resting;
    case CompanionPhase::failed:
      return CopyKey::companionUnavailable;
  }
  return CopyKey::idle;
}

CompanionPhase resolve(bool failed, bool hidden, bool userPaused, bool systemPaused,
                       bool presented) {
  if (failed) return CompanionPhase::failed;
  if (hidden) return CompanionPhase::hidden;
  if (userPaused) return CompanionPhase::paused;
  if (systemPaused) return CompanionPhase::resting;
  return presented ? CompanionPhase::playing : CompanionPhase::preparing;
}

}  // namespace companions

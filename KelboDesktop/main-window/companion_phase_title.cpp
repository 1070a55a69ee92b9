/*
 * Looks up the copy key for a companion phase with a plain switch that keeps no state, so callers
 * translate the key themselves.
 */
#include "main-window/companion_phase_title.h"

namespace main_window {

design::CopyKey titleKey(companions::CompanionPhase phase) {
  using companions::CompanionPhase;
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
  // Reached only by a value outside the cases above, which then reads as idle.
  return CopyKey::idle;
}

}  // namespace main_window

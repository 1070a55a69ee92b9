/*
 * Reduces a pet's flags to one phase by a fixed priority, and turns a phase into text for the log.
 * Both functions are pure and keep no state.
 */
#include "companions/companion_phase.h"

namespace companions {

CompanionPhase resolve(bool failed, bool hidden, bool userPaused, bool systemPaused,
                       bool presented) {
  // The order of these returns is the priority: a pet both hidden and paused by the user reports
  // hidden.
  if (failed) return CompanionPhase::failed;
  if (hidden) return CompanionPhase::hidden;
  if (userPaused) return CompanionPhase::paused;
  if (systemPaused) return CompanionPhase::resting;
  return presented ? CompanionPhase::playing : CompanionPhase::preparing;
}

const char* logName(CompanionPhase phase) {
  switch (phase) {
    case CompanionPhase::idle:
      return "idle";
    case CompanionPhase::preparing:
      return "preparing";
    case CompanionPhase::recovering:
      return "recovering";
    case CompanionPhase::playing:
      return "playing";
    case CompanionPhase::paused:
      return "paused";
    case CompanionPhase::hidden:
      return "hidden";
    case CompanionPhase::resting:
      return "resting";
    case CompanionPhase::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

}  // namespace companions

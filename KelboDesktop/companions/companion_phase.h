// The phase of one desktop pet as its controller reports it. A plain value;
// any thread.
#pragma once

#include <array>

namespace companions {

enum class CompanionPhase { idle, preparing, recovering, playing, paused, hidden, resting, failed };

// The eight phases in declaration order.
inline constexpr std::array<CompanionPhase, 8> kAllCompanionPhases{
    CompanionPhase::idle,    CompanionPhase::preparing, CompanionPhase::recovering,
    CompanionPhase::playing, CompanionPhase::paused,    CompanionPhase::hidden,
    CompanionPhase::resting, CompanionPhase::failed};

// The phase a pet's controller shows for its flags: the first that holds of
// failed, hidden, paused by the user (or group), paused by the system, then
// playing once the first frame is shown, else preparing. Never idle or
// recovering.
CompanionPhase resolve(bool failed, bool hidden, bool userPaused, bool systemPaused,
                       bool presented);

// The phase as the log names it: "idle", "preparing", "recovering", and so
// on, as declared.
const char* logName(CompanionPhase phase);

}  // namespace companions

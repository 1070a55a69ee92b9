/*
 * Reads the reducer's state JSON into a snapshot and answers simple lookups on it.
 */
#include "engine-bridge/desktop_snapshot.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace engine_bridge {

using platform::json::Decoder;

namespace {

using Phase = DesktopSnapshot::CompanionSlot::Phase;

// The index of a name is the value of its Phase, so the order must match the enum: "failed" at
// index 2 becomes Phase::failed. A new phase needs the same place in both.
constexpr std::array<std::string_view, 4> kPhases = {"preparing", "active", "failed", "stopping"};

// The match is exact, so "Active" is refused. `path` only serves the error text, where it tells
// which slot was bad, as in companions[1].phase.
Phase phaseOf(const std::string& raw, const std::string& path) {
  for (size_t i = 0; i < kPhases.size(); ++i) {
    if (kPhases[i] == raw) return static_cast<Phase>(i);
  }
  throw platform::json::DecodingError("Unknown value \"" + raw + "\" for \"" + path + "\"");
}

}  // namespace

DesktopSnapshot::CompanionSlot DesktopSnapshot::CompanionSlot::decode(const Decoder& in) {
  const int64_t id = in.required<int64_t>("character_id");
  return {id, phaseOf(in.required<std::string>("phase"), in.pathOf("phase"))};
}

std::optional<DesktopPet> DesktopSnapshot::selected() const {
  if (!selected_id) return std::nullopt;
  const auto pet = std::find_if(pets.begin(), pets.end(),
                                [&](const DesktopPet& pet) { return pet.id() == *selected_id; });
  if (pet == pets.end()) return std::nullopt;
  // Returns a copy, which stays valid after the snapshot is gone.
  return *pet;
}

bool DesktopSnapshot::holds(int64_t pet, CompanionSlot::Phase phase) const {
  // Id and phase must match in the same slot.
  return std::any_of(companions.begin(), companions.end(), [&](const CompanionSlot& slot) {
    return slot.character_id == pet && slot.phase == phase;
  });
}

DesktopSnapshot DesktopSnapshot::decode(const Decoder& in) {
  DesktopSnapshot snapshot;
  snapshot.generation = in.required<uint64_t>("generation");
  snapshot.account_id = in.required<int64_t>("account_id");
  snapshot.pets = in.required<std::vector<DesktopPet>>("pets");
  snapshot.selected_id = in.optional<int64_t>("selected_id");
  snapshot.companions = in.required<std::vector<CompanionSlot>>("companions");
  snapshot.can_play_selected = in.required<bool>("can_play_selected");
  // The set drops repeats and sorts: [6, 5, 6] becomes {5, 6}.
  snapshot.playable_ids = in.required<std::set<int64_t>>("playable_ids");
  return snapshot;
}

}  // namespace engine_bridge

// The desktop reducer's state as the application reads it (the state JSON
// holds further keys, which are ignored), its roster entries, and the result
// of one reducer call. Decoding fails as a whole on the first bad field,
// one malformed pet or slot included. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine-bridge/desktop_pet.h"
#include "platform/json/decoding.h"

namespace engine_bridge {

struct DesktopSnapshot {
  // One roster entry: a pet that is starting, running, failed or stopping.
  struct CompanionSlot {
    enum class Phase { preparing, active, failed, stopping };

    int64_t character_id = 0;
    Phase phase = Phase::preparing;

    static CompanionSlot decode(const platform::json::Decoder& in);
    bool operator==(const CompanionSlot&) const = default;
  };

  uint64_t generation = 0;
  // 0 when no account.
  int64_t account_id = 0;
  std::vector<DesktopPet> pets;
  std::optional<int64_t> selected_id;
  // In roster order; the engine keeps at most three.
  std::vector<CompanionSlot> companions;
  bool can_play_selected = false;
  std::set<int64_t> playable_ids;

  // More than two slots, whatever their phases.
  bool capacityReached() const { return companions.size() > 2; }
  // Whether the roster holds `pet` in `phase`.
  bool holds(int64_t pet, CompanionSlot::Phase phase) const;
  // The first pet whose id is selected_id; none without a selection or
  // when no pet has that id.
  std::optional<DesktopPet> selected() const;

  static DesktopSnapshot decode(const platform::json::Decoder& in);
  bool operator==(const DesktopSnapshot&) const = default;
};

// The result of one desktop reducer call.
struct DesktopReduction {
  // The reducer state as compact JSON: what the desktop session keeps,
  // saves and passes back with its next event.
  std::string data;
  // The same state decoded.
  DesktopSnapshot snapshot;
  // The reducer's effects object.
  platform::json::Dictionary effects;
};

}  // namespace engine_bridge

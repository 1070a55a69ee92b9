// The planner's memory of recently ended clips, used to pace sound events:
// one history entry per ended clip (the clip's id when it was a sound event,
// none otherwise) and, for every id in the history, how often it occurs.
// Owned by one planner and used on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "companion-core/string_map.h"

namespace companion_core::sound {

class Cadence {
 public:
  using History = std::deque<std::optional<std::string>>;
  using Counts = StringMap<uint32_t>;

  // Appends one ended clip at the newest end: its id when it was a sound
  // event, none otherwise.
  void record(std::optional<std::string> id);
  // Drops the oldest entries until at most `limit` remain.
  void trim_history(size_t limit);
  // How many history entries hold `id`.
  uint32_t count(std::string_view id) const;
  // True when one of the newest `n` entries holds an id (all entries when
  // fewer than `n` exist; false for n = 0).
  bool recent_event(size_t n) const;

  // Oldest first.
  const History& history() const { return history_; }
  // Exactly the ids in the history, each with its number of entries.
  const Counts& counts() const { return counts_; }

 private:
  History history_;
  Counts counts_;
};

}  // namespace companion_core::sound

/*
 * Keeps the per-id counts in step with the history: recording an id raises its count, and trimming
 * takes each dropped id off again.
 */
#include "companion-core/cadence.h"

#include <algorithm>
#include <utility>

namespace companion_core::sound {

void Cadence::record(std::optional<std::string> id) {
  if (id) ++counts_[*id];
  history_.push_back(std::move(id));
}

void Cadence::trim_history(size_t limit) {
  while (history_.size() > limit) {
    if (const auto& oldest = history_.front()) {
      // The count is lowered before pop_front, because `oldest` refers into the deque. Erasing at
      // zero keeps counts() free of stale ids.
      auto it = counts_.find(*oldest);
      if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    }
    history_.pop_front();
  }
}

uint32_t Cadence::count(std::string_view id) const {
  auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

bool Cadence::recent_event(size_t n) const {
  const size_t examined = std::min(n, history_.size());
  return std::any_of(history_.end() - static_cast<std::ptrdiff_t>(examined), history_.end(),
                     [](const std::optional<std::string>& entry) { return entry.has_value(); });
}

}  // namespace companion_core::sound

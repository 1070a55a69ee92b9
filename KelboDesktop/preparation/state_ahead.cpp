/*
 * Starts a state request per character ahead of need and keeps its handle with the start time, for
 * take() to hand over.
 */
#include "preparation/state_ahead.h"

#include <utility>

namespace preparation {

void StateAhead::ask(int64_t account, const std::vector<int64_t>& characters) {
  clear();
  account_ = account;
  const auto now = std::chrono::steady_clock::now();
  for (const int64_t character : characters) {
    auto body = [api = api_, character](platform::async::CancellationToken token) {
      return api->state(character, std::move(token));
    };
    asks_.insert_or_assign(character, Ask{Answer::start(std::move(body)), now});
  }
}

std::optional<StateAhead::Answer> StateAhead::take(int64_t account, int64_t character) {
  const auto found = asks_.find(character);
  if (found == asks_.end()) return std::nullopt;
  Ask taken = std::move(found->second);
  asks_.erase(found);
  // The entry is already erased here, so a refused ask is cancelled and a second take finds
  // nothing. An ask exactly 10 s old still passes.
  if (account != account_ || std::chrono::steady_clock::now() - taken.at > kFresh) {
    taken.answer.cancel();
    return std::nullopt;
  }
  return taken.answer;
}

void StateAhead::clear() {
  for (const auto& [character, ask] : asks_) ask.answer.cancel();
  asks_.clear();
}

}  // namespace preparation

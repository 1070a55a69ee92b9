// Moving a planned batch through the host: "prepare" once every lease of the
// batch is in, "append" in batch order with the commit to the planner, and
// abandoning the batch when a clip of it fails or the session ends.
#include <algorithm>

#include "companion-runtime/session.h"

namespace companion_runtime::session {
namespace {

bool in_flight(SlotState state) {
  return state == SlotState::Sent || state == SlotState::Preparing || state == SlotState::Prepared;
}

// What is left of `limit` after `used`, never below zero.
size_t room(size_t limit, size_t used) { return used >= limit ? 0 : limit - used; }

}  // namespace

void Session::pump_batch() {
  if (stopped_ || failed_ || batch_.empty()) return;
  auto state_of = [this](uint64_t sequence) { return slots_.at(sequence).state; };
  // No clip of a batch is prepared before the leases of all its clips are in.
  if (std::ranges::any_of(batch_, [&](uint64_t s) { return state_of(s) == SlotState::Leasing; })) {
    return;
  }
  const size_t flying =
      std::ranges::count_if(batch_, [&](uint64_t s) { return in_flight(state_of(s)); });
  const size_t allowed =
      std::min(room(kMaxInFlight, flying), room(kMaxQueued, queue_.size() + flying));

  std::vector<uint64_t> picked;
  for (uint64_t sequence : batch_) {
    if (picked.size() == allowed) break;
    if (state_of(sequence) == SlotState::Leased) picked.push_back(sequence);
  }
  auto any_sent = [&] {
    return std::ranges::any_of(batch_, [&](uint64_t s) { return state_of(s) == SlotState::Sent; });
  };
  const bool was_sent = any_sent();

  for (uint64_t sequence : picked) {
    Slot& slot = slots_.at(sequence);
    slot.state = SlotState::Sent;
    // The one message that carries the slot's catalog rather than the active
    // one: a switch's start clip comes from the candidate.
    emit_(
        protocol::Message{generation_, slot.catalog, protocol::Prepare{sequence, *slot.resolved}});
  }

  if (!any_sent()) {
    deadline_.reset();
  } else if (!deadline_ || !was_sent) {
    deadline_ = now() + kPrepareWindow;
  }
}

void Session::commit_if_ready() {
  if (batch_.empty() || queue_.size() >= kMaxQueued) return;
  if (std::ranges::any_of(
          batch_, [this](uint64_t s) { return slots_.at(s).state == SlotState::Leasing; })) {
    return;
  }
  const size_t count = std::min({batch_.size(), kMaxQueued - queue_.size(), kMaxPerAppend});
  // Strictly in batch order: a prepared clip waits for the ones before it.
  for (size_t i = 0; i < count; ++i) {
    if (slots_.at(batch_[i]).state != SlotState::Prepared) return;
  }
  if (candidate_ && candidate_->sequence && batch_.size() == 1 &&
      batch_.front() == *candidate_->sequence) {
    commit_candidate();
    return;
  }
  if (!batch_committed_) {
    std::vector<size_t> clips;
    clips.reserve(batch_.size());
    for (uint64_t sequence : batch_) clips.push_back(slots_.at(sequence).clip);
    auto committed = planner_.commit(clips);
    if (!committed.ok()) {
      fail_with("runtime", "Unsafe plan: " + std::string(companion_core::name(committed.error())));
      return;
    }
    batch_committed_ = true;
  }
  deadline_.reset();
  const std::vector<uint64_t> appended(batch_.begin(), batch_.begin() + count);
  batch_.erase(batch_.begin(), batch_.begin() + count);
  for (uint64_t sequence : appended) {
    slots_.at(sequence).state = SlotState::Appended;
    queue_.push_back(sequence);
  }
  output(protocol::Append{appended});
  refill();
}

void Session::retire_batch() {
  std::vector<uint64_t> discarded;
  for (uint64_t sequence : std::exchange(batch_, {})) {
    Slot& slot = slots_.at(sequence);
    switch (slot.state) {
      case SlotState::Leased:
        // The host never heard of it.
        remove_slot(sequence);
        break;
      case SlotState::Leasing:
        // Its lease is handed back when it arrives.
        slot.state = SlotState::Retired;
        slot.deadline.reset();
        break;
      case SlotState::Sent:
      case SlotState::Preparing:
      case SlotState::Prepared:
        // Kept, with its lease, until the host releases it.
        discarded.push_back(sequence);
        slot.state = SlotState::Retired;
        slot.deadline.reset();
        break;
      case SlotState::Appended:
      case SlotState::Retired:
        break;
    }
  }
  if (!discarded.empty()) output(protocol::Discard{std::move(discarded)});
}

void Session::prepare_failed(uint64_t sequence, std::string message) {
  if (fail_candidate(sequence, message)) return;
  if (auto slot = slots_.find(sequence); slot != slots_.end()) {
    planner_.block(slot->second.clip);
  }
  deadline_.reset();
  retire_batch();
  if (auto slot = slots_.find(sequence); slot != slots_.end() && !slot->second.resolved) {
    slots_.erase(slot);
  }
  // Once committed, the planner has built on the batch: it cannot be replanned.
  if (batch_committed_) {
    fail_with("runtime", std::move(message));
    return;
  }
  output(protocol::Notice{std::move(message), "clip_set_aside"});
  refill();
}

}  // namespace companion_runtime::session

/*
 * Maps each pet to its own refusal and callback, and treats pets whose space refusals name the
 * same folder as one group. A look gets a single result from now(), which pools the group's
 * refusals, and hands that result to each member. Entries are erased before the callbacks run, so
 * a callback may call wait() or leave().
 */
#include "preparation/room_waits.h"

#include <utility>
#include <vector>

namespace preparation {

using engine_bridge::StorageRefusal;

void RoomWaits::wait(const void* pet, const StorageRefusal& own, Told told) {
  waiting_.insert_or_assign(pet, Waiting{own, std::move(told)});
}

void RoomWaits::leave(const void* pet) { waiting_.erase(pet); }

bool RoomWaits::together(const void* pet, const void* other) const {
  if (pet == other) return true;
  // at() throws for a pet that is not listed, so now() and look() check that first.
  const StorageRefusal& its = waiting_.at(pet).own;
  const StorageRefusal& theirs = waiting_.at(other).own;
  const auto space = StorageRefusal::Kind::space;
  return its.kind() == space && theirs.kind() == space && its.folder() == theirs.folder();
}

std::optional<StorageRefusal> RoomWaits::now(const void* pet) const {
  const auto found = waiting_.find(pet);
  if (found == waiting_.end()) return std::nullopt;
  const Waiting& waits = found->second;
  if (waits.own.kind() != StorageRefusal::Kind::space) return waits.own.now();
  std::vector<StorageRefusal> all;
  for (const auto& [other, its] : waiting_) {
    if (together(pet, other)) all.push_back(its.own);
  }
  return engine_bridge::roomForAll(waits.own.folder(), all).now();
}

void RoomWaits::look(const void* pet) {
  if (!waiting_.contains(pet)) return;
  const std::optional<StorageRefusal> current = now(pet);
  std::vector<const void*> lookedAt;
  for (const auto& [other, its] : waiting_) {
    if (together(pet, other)) lookedAt.push_back(other);
  }
  // Those going back are off the list before any is told: what a pet does
  // once told may change the list.
  std::vector<Told> told;
  for (const void* other : lookedAt) {
    // Copied, because the erase below destroys the entry that holds the callback.
    told.push_back(waiting_.at(other).told);
    if (!current) waiting_.erase(other);
  }
  for (const Told& tell : told) {
    if (tell) tell(current);
  }
}

}  // namespace preparation

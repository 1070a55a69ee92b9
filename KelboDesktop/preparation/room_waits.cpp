#include "preparation/room_waits.h"

#include <vector>

namespace preparation {

using engine_bridge::StorageRefusal;

void RoomWaits::wait(const void* pet, const StorageRefusal& own) {
  waiting_.insert_or_assign(pet, own);
}

void RoomWaits::leave(const void* pet) { waiting_.erase(pet); }

std::optional<StorageRefusal> RoomWaits::now(const void* pet) const {
  const auto own = waiting_.find(pet);
  if (own == waiting_.end()) return std::nullopt;
  const StorageRefusal& refusal = own->second;
  if (refusal.kind() != StorageRefusal::Kind::space) return refusal.now();
  std::vector<StorageRefusal> together;
  for (const auto& [other, waits] : waiting_) {
    if (waits.kind() == StorageRefusal::Kind::space && waits.folder() == refusal.folder()) {
      together.push_back(waits);
    }
  }
  return engine_bridge::roomForAll(refusal.folder(), together).now();
}

}  // namespace preparation

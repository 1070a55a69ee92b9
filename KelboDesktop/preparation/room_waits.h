// The pets waiting for room on the content library's volume, shared by the
// sessions of one library. A pet that came back as soon as the room for
// itself alone was free would take the room the others wait for, and they
// would ask again; so every waiting pet asks for the room of all of them,
// and none comes back before that room is free. GUI thread.
#pragma once

#include <map>
#include <optional>

#include "engine-bridge/storage_refusal.h"

namespace preparation {

class RoomWaits {
 public:
  // Puts `pet` on the list with its own refusal, or renews it there.
  void wait(const void* pet, const engine_bridge::StorageRefusal& own);
  void leave(const void* pet);

  // The refusal of `pet`'s volume as it is now for every pet waiting there
  // for space: the floor, what they share once, and the sum of their own
  // needs; `pet`'s own refusal as the volume shows it now when it does not
  // wait for space. None once the volume takes them all, or when `pet` is
  // not on the list.
  std::optional<engine_bridge::StorageRefusal> now(const void* pet) const;

 private:
  std::map<const void*, engine_bridge::StorageRefusal> waiting_;
};

}  // namespace preparation

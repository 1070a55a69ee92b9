// The pets waiting for room on the content library's volume, shared by the
// sessions of one library. A pet that came back as soon as the room for
// itself alone was free would take the room the others wait for, so every
// waiting pet asks for the room of all of them. And once that room is free,
// the first pet back writes its content and grows the index that they all
// share, so that a pet looking after it would find the room short: the
// first look that finds it free sends every pet waiting there back at once.
// GUI thread.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "engine-bridge/storage_refusal.h"

namespace preparation {

class RoomWaits {
 public:
  // What a look tells a waiting pet: the refusal of its volume as it now
  // stands for every pet waiting there, or none when the pet goes back
  // (it is off the list by then).
  using Told = std::function<void(std::optional<engine_bridge::StorageRefusal>)>;

  // Puts `pet` on the list with its own refusal, or renews it there.
  void wait(const void* pet, const engine_bridge::StorageRefusal& own, Told told);
  void leave(const void* pet);

  // The refusal of `pet`'s volume as it is now for every pet waiting there
  // for space: the floor, what they share once, and the sum of their own
  // needs; `pet`'s own refusal as the volume shows it now when it does not
  // wait for space. None once the volume takes them all, or when `pet` is
  // not on the list.
  std::optional<engine_bridge::StorageRefusal> now(const void* pet) const;

  // Looks at `pet`'s volume once for every pet waiting there as it does,
  // and tells each of them what it found: all of them go back together
  // once it takes them all.
  void look(const void* pet);

 private:
  struct Waiting {
    engine_bridge::StorageRefusal own;
    Told told;
  };

  // Whether `other` waits as `pet` does, both on the list: for space on
  // the same volume, or `pet` itself.
  bool together(const void* pet, const void* other) const;

  std::map<const void*, Waiting> waiting_;
};

}  // namespace preparation

// One complete catalog revision of a pet: the state it belongs to and its
// clips in server order. Built by the content client once every page has
// been checked; written and read by the content store. Not compared. Plain
// values; any thread.
#pragma once

#include <vector>

#include "content/remote_companion_clip.h"
#include "content/remote_companion_state.h"
#include "platform/json/decoding.h"

namespace content {

struct RemoteCompanionCatalog {
  RemoteCompanionState state;
  std::vector<RemoteCompanionClip> clips;

  static RemoteCompanionCatalog decode(const platform::json::Decoder& in);
  platform::json::Json encode() const;
};

}  // namespace content

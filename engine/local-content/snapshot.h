// A catalog snapshot: one installed catalog as a runtime consumes it, built
// by Library::snapshot and Library::snapshot_for from the catalog file kept in
// the library and the clip rows of the index, which must agree. A Snapshot is
// a plain value that owns everything in it; the writer is pure and may run on
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion-core/sound.h"
#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/error.h"
#include "support/json.h"

namespace local_content::model {

// A snapshot holds at most this many clips; one clip row more is read to tell
// an index that has too many.
inline constexpr size_t kMaxSnapshotClips = 4096;

struct Snapshot {
  std::optional<companion_core::sound::AudioPolicy> home_audio_policy;
  // The manifest's catalogId; "remote:" and a scope for remote catalogs.
  std::string source;
  // The digest of the catalog file.
  std::string id;
  std::string revision;
  std::string initial_pose;
  // One per catalog clip, in catalog order.
  std::vector<Descriptor> clips;
  std::vector<Route> routes;

  bool operator==(const Snapshot&) const = default;
};

// {"homeAudioPolicy":…,"source":…,"id":…,"revision":…,"initialPose":…,
// "clips":[…],"routes":[…]}: every key, in that order.
void write_snapshot(support::json::Writer& out, const Snapshot& snapshot);
std::string write_snapshot(const Snapshot& snapshot);

// Nesting accepted when reading text the library wrote itself. A manifest
// accepted at the reader's full depth sits a few levels deeper inside a stored
// descriptor (and deeper still inside a snapshot), so that text must be read
// with this much more room to come back at all.
inline constexpr uint32_t kStoredDepth = support::json::kDefaultDepth + 4;

// A descriptor as the index stores it (the text of a clip row).
Result<Descriptor> parse_stored_descriptor(std::string_view text);

}  // namespace local_content::model

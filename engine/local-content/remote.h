// Grants: the server's decision of which revision of a pet's catalog an
// account may play and which clips belong to it, with their weights, repeat
// limits and sound facts, as the application hands it to the library. A grant
// is named by its scope, a digest of the pet and scene it is for; catalogs
// installed under a grant have "remote:" and the scope as their source.
// Plain values that own everything in them; every function here is pure and
// may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "companion-core/sound.h"
#include "local-content/catalog.h"
#include "local-content/error.h"
#include "support/json.h"

namespace local_content::remote {

// The stored text of one grant is refused above this many bytes.
inline constexpr size_t kStoredLimit = 8388608;
// Grants a library keeps at most.
inline constexpr int64_t kMaxGrants = 128;

struct RemoteClip {
  std::string video_id;
  std::string start_pose;
  std::string end_pose;
  std::string kind;  // "loop" or "transition"
  int32_t base_weight = 0;
  int32_t max_consecutive_plays = 0;
  companion_core::sound::Sound sound;

  bool operator==(const RemoteClip&) const = default;
};

struct RemoteCatalog {
  uint32_t metadata_version = 0;
  std::optional<companion_core::sound::AudioPolicy> audio_policy;
  int64_t account_id = 0;
  int64_t character_id = 0;
  std::string content_environment;
  int64_t figure_id = 0;
  std::string scene_key;
  std::string revision;
  std::vector<RemoteClip> clips;

  // The SHA-256 text of environment, account, character, figure and scene
  // (decimal numbers), each pair separated by a zero byte. Revision and clips
  // do not enter it, so a new revision replaces the grant it updates.
  std::string scope() const;
  // "remote:" and the scope: the source of the catalogs installed under it.
  std::string source() const;

  bool operator==(const RemoteCatalog&) const = default;
};

// The checks a grant must pass to be stored: "Invalid remote scope" for its
// identity (ids, environment, scene, revision, clip count), then "Invalid
// remote graph" for the first clip with a bad or repeated video id, bad poses
// or a kind that does not fit its poses.
Result<void> validate(const RemoteCatalog& grant);

// Readers of the object form (snake_case keys, unknown keys skipped) and the
// array form (nine values for a grant, six or seven for a clip). Errors name
// "struct RemoteCatalog" and "struct RemoteClip".
support::json::Result<RemoteCatalog> read_remote_catalog(const support::json::Value& value);
support::json::Result<RemoteClip> read_remote_clip(const support::json::Value& value);
// The same from stored text: nesting bounded, nothing but whitespace after.
Result<RemoteCatalog> parse_remote_catalog(std::string_view text);

// The stored form: compact, every key in field order, "audio_policy" null
// when there is none and "sound" always written.
void write_remote_catalog(support::json::Writer& out, const RemoteCatalog& grant);
std::string write_remote_catalog(const RemoteCatalog& grant);

// The grant's clips by video id; of clips sharing an id the later one
// counts. Points into `grant`, which must outlive the map.
std::unordered_map<std::string_view, const RemoteClip*> clips_by_video(const RemoteCatalog& grant);

// True when `granted` allows `clip`: the same poses and kind, byte for byte.
bool allows(const RemoteClip& granted, const model::Clip& clip);

}  // namespace local_content::remote

// The values the resource repository takes and returns, and the JSON forms
// in which it exchanges them with the engine's content library: a pet's
// grant in the server's snake_case keys, the clips and file records of a
// catalog manifest in camelCase keys, the answer for cached content, and a
// stage in progress (no JSON form). catalogManifest() writes the document
// "install" receives.
//
// Decoding follows the platform decoder: required keys must be present with
// their JSON type, optional ones may be absent, unknown keys are ignored.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/remote_companion_catalog.h"
#include "content/remote_companion_clip.h"
#include "content/remote_companion_state.h"
#include "engine-bridge-core/companion_sound_facts.h"
#include "platform/json/decoding.h"

namespace content::resource_repository {

// One file of a clip.
struct FileRecord {
  // Relative to the stage: the clip folder's name, "/", the file's name.
  std::string path;
  int64_t bytes = 0;
  // Lower-case hex SHA-256 of the content.
  std::string sha256;

  static FileRecord decode(const platform::json::Decoder& in);
  platform::json::Json encode() const;
  bool operator==(const FileRecord&) const = default;
};

// One clip of a stage and of an installed catalog.
struct InstalledClip {
  std::string videoId;
  // The prepared variant and its source revision joined with ":".
  std::string cutoutVariantId;
  std::string startPose;
  std::string endPose;
  // "loop" or "transition", as the server sends it.
  std::string kind;
  int64_t baseWeight = 0;
  int64_t maxConsecutivePlays = 0;
  std::optional<engine_bridge::CompanionSoundFacts> sound;
  // Relative to the stage.
  std::string manifest;
  // Lower-case hex SHA-256 of the manifest file.
  std::string manifestSha256;
  // A received clip's files are sorted by name.
  std::vector<FileRecord> files;

  static InstalledClip decode(const platform::json::Decoder& in);
  // Leaves "sound" out when there is none.
  platform::json::Json encode() const;
  bool operator==(const InstalledClip&) const = default;
};

// A pet's server catalog as registered with the library.
struct RemoteGrant {
  static constexpr int64_t currentMetadataVersion = 1;

  std::optional<int64_t> metadata_version;
  int64_t account_id = 0;
  int64_t character_id = 0;
  int64_t figure_id = 0;
  std::string content_environment;
  std::string scene_key;
  std::string revision;
  // Every clip of the catalog, in server order.
  std::vector<RemoteCompanionClip> clips;
  std::optional<CompanionAudioPolicy> audio_policy;

  // True when the grant was written with the current metadata layout and
  // carries the state's audio policy (two absent policies are equal).
  bool hasCurrentMetadata(const RemoteCompanionState& state) const;

  static RemoteGrant decode(const platform::json::Decoder& in);
  // Leaves "metadata_version" and "audio_policy" out when absent.
  platform::json::Json encode() const;
  bool operator==(const RemoteGrant&) const = default;
};

// A pet's content that the library already holds.
struct Cached {
  RemoteGrant grant;
  // The installed catalog, pinned by the library for the receiver.
  std::string catalog;
  // The videos the library reports ready in it, in its order.
  std::vector<std::string> videos;
};

// A stage in progress: returned by begin and receive, consumed by install
// and finish. The repository keeps no copy; callers go on with the latest.
struct Installation {
  static constexpr int64_t kInitialReservation = 65536;

  // 64 lower-case hex characters.
  std::string stage;
  // The stage folder the library reserved.
  std::filesystem::path path;
  // The grant's scope as the library answered it.
  std::string scope;
  int64_t account = 0;
  RemoteCompanionCatalog catalog;
  // The installed catalog of the same revision the stage builds on, pinned
  // by the library until finish.
  std::optional<std::string> baseCatalog;
  // Carried over from the base first, then each received clip in turn.
  std::vector<InstalledClip> clips;
  // Bytes the library holds reserved for the stage.
  int64_t reserved = kInitialReservation;
};

inline constexpr std::string_view kCatalogSchema = "kelbo.desktop.catalog.v1";

// The catalog manifest of every clip of `installation`, starting in
// `initialPose`: exactly "schema", "catalogId", "revision", "figureId",
// "initialPose" and "clips".
platform::json::Json catalogManifest(const Installation& installation,
                                     const std::string& initialPose);

}  // namespace content::resource_repository

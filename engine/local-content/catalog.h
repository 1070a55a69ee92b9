// A catalog manifest: the JSON document that describes one installable
// catalog of a pet's clips (identity, start pose, optional audio policy, every
// clip with its files, optional test routes), in either of its two schemas.
// Every manifest the library takes in or reads back goes through
// parse_catalog(); write_catalog() turns a Catalog back into manifest bytes,
// stable under write, parse, write, because catalog ids are digests of them.
// All values are owned copies; every function is pure and may run on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion-core/sound.h"
#include "local-content/error.h"
#include "support/json.h"

namespace local_content::model {

// Manifests are refused above this many bytes, before any parsing.
inline constexpr size_t kCatalogLimit = 8 * 1024 * 1024;
inline constexpr size_t kMaxClips = 4096;

// One file of a clip, by its path relative to the catalog's asset folder.
struct FileRecord {
  std::string path;
  uint64_t bytes = 0;
  std::string sha256;

  bool operator==(const FileRecord&) const = default;
};

// A scripted test route, carried unchanged into snapshots.
struct Route {
  std::string id;
  std::string start_pose;
  std::vector<std::string> video_ids;
  bool repeat = false;

  bool operator==(const Route&) const = default;
};

struct Clip {
  std::string video_id;
  std::string cutout_variant_id;
  std::string start_pose;
  std::string end_pose;
  std::string kind;  // "transition" or "loop"
  int32_t base_weight = 60;
  int32_t max_consecutive_plays = 0;
  companion_core::sound::Sound sound;
  // Path of the clip's packed-alpha manifest, relative to the asset folder.
  std::string manifest;
  std::string manifest_sha256;
  std::vector<FileRecord> files;

  bool operator==(const Clip&) const = default;
};

struct Catalog {
  std::optional<companion_core::sound::AudioPolicy> home_audio_policy;
  std::string schema;
  // Read under "catalogId" or "fixtureId"; always written as "catalogId".
  std::string catalog_id;
  std::string revision;
  uint64_t figure_id = 0;
  std::string initial_pose;
  std::vector<Clip> clips;
  std::vector<Route> test_routes;

  bool operator==(const Catalog&) const = default;
};

// Reads and validates manifest bytes. Fails with "Catalog exceeds 8 MiB"
// (tested on the length alone), the JSON reader's message, "Unsupported
// catalog", "Unsafe relative path", "Invalid SHA-256", "Invalid clip identity
// or pose" or "Invalid resource file". The catalog is returned as read, with
// defaults filled in.
Result<Catalog> parse_catalog(std::string_view bytes);

// The compact manifest bytes of `catalog`: every key of every record, in
// field order. Validates nothing.
std::string write_catalog(const Catalog& catalog);

// Readers of the records inside a manifest (object or array form), for
// records that embed them; they check types only, not the catalog rules.
support::json::Result<Clip> read_clip(const support::json::Value& value);
support::json::Result<Route> read_route(const support::json::Value& value);
support::json::Result<FileRecord> read_file_record(const support::json::Value& value);

// Writers of the same records, as members of an enclosing record.
void write_clip(support::json::Writer& out, const Clip& clip);
void write_route(support::json::Writer& out, const Route& route);
void write_file_record(support::json::Writer& out, const FileRecord& file);

}  // namespace local_content::model

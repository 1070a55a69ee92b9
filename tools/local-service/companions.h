// The companion side of the world: each pet's companion state, its catalog
// and how the service prepares its clips, answered by the three companion
// endpoints; tests edit it while the service runs. Every member locks one
// mutex, so any request thread may call it.
//
// <world>/companions.json (optional):
//   {"pets": [{"character_id": 101, "account": 1001,
//              "content": "companions/101",          // a sample content folder
//              "state": {"figure_id": 1, ...},        // merged over the defaults
//              "preparation": {"processing": 1, "poll_after_ms": 500},
//              "catalog_size": 4096}]}                // optional, see below
// The state defaults to environment "production", scene "home", the
// catalog's revision and audio policy, available. Each clip of the content
// folder's catalog is a catalog entry; its manifest (and every other file)
// is served under /files/companions/<pet>/<video>/, its video and poster
// under /media/companions/<pet>/<video>/, outside the manifest's folder.
// With "catalog_size" the catalog has that many entries, which take the
// content's clips in turn (files, poses, kind, sound) under ids of their
// own: a large catalog from a few real clips.
//
// Endpoints (bodies checked, else HTTP 400 naming the key; a pet of another
// account is HTTP 404 with the business code 64004):
// - state/get {"character_id"}: {"state": ...}.
// - catalog/get {"character_id", "revision", "offset" >= 0, "limit" 1 to
//   128}: {"state", "clips", "next_offset", "has_more"}; the current state
//   whatever revision was asked.
// - resources/prepare {"character_id", "revision", "video_ids": 1 to 16
//   known ids}: {"revision" (the current one), "resources"}; a clip answers
//   "processing" (with "poll_after_ms" when set) for its first `processing`
//   calls, then "ready" or "failed".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_api.h"
#include "file_serving.h"

namespace local_service {

struct CompanionClip {
  // The catalog entry as served.
  nlohmann::json record;
  std::string variant = "main";
  std::string sourceRevision;
  // Prepare calls answered "processing" before the outcome.
  int64_t processing = 0;
  std::optional<int64_t> pollAfterMs;
  bool fails = false;
  // URL paths on the service.
  std::string manifestPath;
  std::string videoPath;
  std::string posterPath;
};

struct CompanionPet {
  int64_t account = 0;
  // The full state record as served.
  nlohmann::json state;
  std::vector<CompanionClip> clips;
};

class Companions {
 public:
  static bool handles(const std::string& path);

  // Reads <world>/companions.json when there is one and puts each clip's
  // files on `shelf`. Throws ConfigurationError.
  Companions(const std::filesystem::path& world, FileShelf& shelf);

  Reply answer(const std::string& path, int64_t account, const nlohmann::json& body,
               const std::string& origin);

  // Adds or replaces a pet.
  void put(int64_t characterId, CompanionPet pet);
  // Merges `patch` into the pet's state (JSON merge patch).
  void editState(int64_t characterId, const nlohmann::json& patch);
  std::optional<CompanionPet> pet(int64_t characterId) const;
  // How many prepare calls named the clip so far.
  int64_t prepareCalls(int64_t characterId, const std::string& videoId) const;
  // A pet of `clips` entries whose files are those of `source`'s clips in
  // turn (same poses, kind and sound), for scale tests.
  void putScaleCatalog(int64_t characterId, int64_t source, size_t clips);

 private:
  Reply state(int64_t account, const nlohmann::json& body);
  Reply catalog(int64_t account, const nlohmann::json& body);
  Reply prepare(int64_t account, const nlohmann::json& body, const std::string& origin);
  // The pet, or the refusal for a body without a usable id or another
  // account's pet.
  std::variant<CompanionPet*, Reply> petOf(int64_t account, const nlohmann::json& body);

  mutable std::mutex mutex_;
  std::map<int64_t, CompanionPet> pets_;
  std::map<std::pair<int64_t, std::string>, int64_t> prepareCalls_;
};

// A pet as a sample content folder describes it, its files put on `shelf`.
CompanionPet loadCompanionContent(int64_t characterId, int64_t account,
                                  const std::filesystem::path& content, FileShelf& shelf);

}  // namespace local_service

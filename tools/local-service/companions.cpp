/*
 * Serves pets, their clip catalogs and the prepared resources of clips from memory. At
 * construction companions.json names the pets, and loadCompanionContent reads the content of each
 * and registers its files with the FileShelf under the paths that replies later hand out. answer
 * sends a request to state, catalog or prepare, each of which checks the body's keys first, then
 * takes the lock and finds the pet through petOf. One mutex guards the pets and the counters of
 * prepare calls, which decide when a clip stops being reported as processing.
 */
#include "companions.h"

#include <algorithm>
#include <set>
#include <variant>

#include "json_reader.h"
#include "local_service.h"

namespace local_service {

namespace {

using nlohmann::json;

constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";
constexpr const char* kCatalogPath = "/api/v1/desktop/companion/catalog/get";
constexpr const char* kPreparePath = "/api/v1/desktop/companion/resources/prepare";
constexpr int64_t kPageLimit = 128;
constexpr size_t kMaxPrepared = 16;
constexpr size_t kMaxFileBytes = 1 << 20;

// Exactly the given keys, each present.
std::optional<Reply> refuseKeys(const json& body, const std::set<std::string>& keys) {
  // Handlers rely on this check before using operator[] on the const body, which needs the key to
  // exist.
  for (const auto& [key, value] : body.items()) {
    if (!keys.contains(key)) return badRequest("unknown key " + key);
  }
  for (const auto& key : keys) {
    if (!body.contains(key)) return badRequest("missing key " + key);
  }
  return std::nullopt;
}

// A number written as 1.0 is held as floating point and does not pass.
bool isInteger(const json& value) {
  return value.is_number_integer() || value.is_number_unsigned();
}

// Renames the catalog's keys to those of the wire. at throws when a required key is missing; sound
// is optional and left out when absent.
json wireClip(const json& clip) {
  json record = {{"video_id", clip.at("videoId")},
                 {"start_pose", clip.at("startPose")},
                 {"end_pose", clip.at("endPose")},
                 {"kind", clip.at("kind")},
                 {"base_weight", clip.at("baseWeight")},
                 {"max_consecutive_plays", clip.at("maxConsecutivePlays")}};
  if (clip.contains("sound")) record["sound"] = clip["sound"];
  return record;
}

// `clips` entries that take the files, poses, kind and sound of `original`'s
// clips in turn, each under an id of its own.
CompanionPet repeated(const CompanionPet& original, int64_t characterId, size_t clips) {
  CompanionPet pet;
  pet.account = original.account;
  pet.state = original.state;
  pet.state["character_id"] = characterId;
  // The modulo cycles through the originals: a, b, c with five clips become a-0, b-1, c-2, a-3,
  // b-4. The index keeps the ids distinct, and a pet without clips yields none rather than a
  // division by zero.
  for (size_t i = 0; i < clips && !original.clips.empty(); ++i) {
    CompanionClip clip = original.clips[i % original.clips.size()];
    clip.record["video_id"] = clip.record["video_id"].get<std::string>() + "-" + std::to_string(i);
    pet.clips.push_back(std::move(clip));
  }
  return pet;
}

}  // namespace

CompanionPet loadCompanionContent(int64_t characterId, int64_t account,
                                  const std::filesystem::path& content, FileShelf& shelf) {
  const auto catalogFile = (content / "catalog.json").string();
  const JsonPlace place(catalogFile);
  // Allows 64 MiB for the catalog, which lists all clips, against 1 MiB for each manifest.
  const json catalog = readJsonFile(catalogFile, 64 * kMaxFileBytes);
  CompanionPet pet;
  pet.account = account;
  const std::string revision = catalog.value("revision", "1");
  pet.state = {{"character_id", characterId},
               {"figure_id", catalog.value("figureId", 1)},
               {"content_environment", "production"},
               {"scene_key", "home"},
               {"revision", revision},
               {"mood_value", 50},
               {"health_value", 50},
               {"mood_description", "Calm"},
               {"health_description", "Fine"},
               {"check_after_ms", 240000},
               {"available", true}};
  if (catalog.contains("homeAudioPolicy")) pet.state["audio_policy"] = catalog["homeAudioPolicy"];
  const std::string base = "/companions/" + std::to_string(characterId) + "/";
  for (const auto& entry : catalog.at("clips")) {
    CompanionClip clip;
    clip.record = wireClip(entry);
    const std::string videoId = entry.at("videoId");
    clip.variant = entry.value("cutoutVariantId", "main");
    clip.sourceRevision = revision;
    // Manifest paths are relative to the content's assets folder, and the files named in a
    // manifest lie beside it.
    const auto manifestFile = content / "assets" / entry.at("manifest").get<std::string>();
    const json manifest = readJsonFile(manifestFile.string(), kMaxFileBytes);
    const auto folder = manifestFile.parent_path();
    const std::string files = "/files" + base + videoId + "/";
    const std::string media = "/media" + base + videoId + "/";
    clip.manifestPath = files + "manifest.json";
    shelf.put(clip.manifestPath, manifestFile);
    for (const auto& [name, file] : manifest.at("files").items())
      shelf.put(files + name, folder / name);
    clip.videoPath = media + manifest.at("video").get<std::string>();
    clip.posterPath = media + manifest.at("poster").get<std::string>();
    shelf.put(clip.videoPath, folder / manifest.at("video").get<std::string>());
    shelf.put(clip.posterPath, folder / manifest.at("poster").get<std::string>());
    pet.clips.push_back(std::move(clip));
  }
  return pet;
}

bool Companions::handles(const std::string& path) {
  return path == kStatePath || path == kCatalogPath || path == kPreparePath;
}

Companions::Companions(const std::filesystem::path& world, FileShelf& shelf) {
  const auto file = world / "companions.json";
  if (!std::filesystem::exists(file)) return;
  const JsonPlace place(file.string());
  const json document = readJsonFile(file.string(), kMaxFileBytes);
  ObjectReader reader(document, place);
  const json& pets = reader.optionalArray("pets");
  reader.finish();
  for (size_t i = 0; i < pets.size(); ++i) {
    ObjectReader petReader(pets[i], place.key("pets").index(i));
    const int64_t id = petReader.integer("character_id", 1, INT64_MAX);
    const int64_t account = petReader.integer("account", 1, INT64_MAX);
    const std::string content = petReader.string("content");
    CompanionPet pet = loadCompanionContent(id, account, world / content, shelf);
    // A merge patch overwrites the keys it names, merges nested objects and removes keys set to
    // null.
    if (petReader.has("state")) pet.state.merge_patch(petReader.member("state"));
    // Runs after the patch, which may have changed the revision, so that clips and state agree.
    for (auto& clip : pet.clips) clip.sourceRevision = pet.state["revision"];
    if (petReader.has("preparation")) {
      ObjectReader preparation(petReader.member("preparation"), petReader.placeOf("preparation"));
      const int64_t processing = preparation.optionalInteger("processing", 0, 100).value_or(0);
      const auto pollAfter = preparation.optionalInteger("poll_after_ms", 0, 600000);
      preparation.finish();
      for (auto& clip : pet.clips) {
        clip.processing = processing;
        clip.pollAfterMs = pollAfter;
      }
    }
    // A larger catalog that repeats the content's clips under new ids.
    if (const auto size = petReader.optionalInteger("catalog_size", 1, 65536)) {
      // Comes after the preparation values are set, since the copies take them over from the
      // clips.
      pet = repeated(pet, id, static_cast<size_t>(*size));
    }
    petReader.finish();
    // A later entry with the same character_id replaces an earlier one.
    pets_[id] = std::move(pet);
  }
}

Reply Companions::answer(const std::string& path, int64_t account, const json& body,
                         const std::string& origin) {
  if (path == kStatePath) return state(account, body);
  if (path == kCatalogPath) return catalog(account, body);
  // Any path but the first two lands here, so a caller has to ask handles first.
  return prepare(account, body, origin);
}

// Needs mutex_ held and character_id present. The pointer leads into pets_, so it must not outlive
// the caller's lock.
std::variant<CompanionPet*, Reply> Companions::petOf(int64_t account, const json& body) {
  const json& id = body["character_id"];
  // An unsigned value beyond int64_t turns negative in get: 18446744073709551615 reads as -1 and
  // is refused.
  if (!isInteger(id) || id.get<int64_t>() < 1) return badRequest("invalid character_id");
  const auto found = pets_.find(id.get<int64_t>());
  // Another account's pet gets the same answer as an unknown one, so the reply does not reveal
  // that it exists.
  if (found == pets_.end() || found->second.account != account) {
    return Reply{404, {}, errorEnvelope(64004, "no such pet for this account")};
  }
  return &found->second;
}

Reply Companions::state(int64_t account, const json& body) {
  if (auto refusal = refuseKeys(body, {"character_id"})) return *refusal;
  std::lock_guard lock(mutex_);
  auto pet = petOf(account, body);
  if (auto* refusal = std::get_if<Reply>(&pet)) return *refusal;
  return success({{"state", std::get<CompanionPet*>(pet)->state}});
}

Reply Companions::catalog(int64_t account, const json& body) {
  if (auto refusal = refuseKeys(body, {"character_id", "revision", "offset", "limit"})) {
    return *refusal;
  }
  if (!body["revision"].is_string() || body["revision"].get<std::string>().empty()) {
    return badRequest("invalid revision");
  }
  const json& offset = body["offset"];
  const json& limit = body["limit"];
  if (!isInteger(offset) || offset.get<int64_t>() < 0) return badRequest("invalid offset");
  if (!isInteger(limit) || limit.get<int64_t>() < 1 || limit.get<int64_t>() > kPageLimit) {
    return badRequest("invalid limit");
  }
  std::lock_guard lock(mutex_);
  auto found = petOf(account, body);
  if (auto* refusal = std::get_if<Reply>(&found)) return *refusal;
  const CompanionPet& pet = *std::get<CompanionPet*>(found);
  const auto count = static_cast<int64_t>(pet.clips.size());
  // Clamping the offset first makes an offset past the end an empty page and keeps the sum below
  // from overflowing. With 130 clips and limit 128, offset 0 gives next_offset 128 and has_more
  // true; offset 128 gives 130 and false.
  const int64_t start = std::min(offset.get<int64_t>(), count);
  const int64_t end = std::min(start + limit.get<int64_t>(), count);
  json clips = json::array();
  for (int64_t i = start; i < end; ++i) clips.push_back(pet.clips[static_cast<size_t>(i)].record);
  return success(
      {{"state", pet.state}, {"clips", clips}, {"next_offset", end}, {"has_more", end < count}});
}

Reply Companions::prepare(int64_t account, const json& body, const std::string& origin) {
  if (auto refusal = refuseKeys(body, {"character_id", "revision", "video_ids"})) return *refusal;
  if (!body["revision"].is_string() || body["revision"].get<std::string>().empty()) {
    return badRequest("invalid revision");
  }
  const json& ids = body["video_ids"];
  if (!ids.is_array() || ids.empty() || ids.size() > kMaxPrepared) {
    return badRequest("video_ids must hold 1 to 16 ids");
  }
  std::lock_guard lock(mutex_);
  auto found = petOf(account, body);
  if (auto* refusal = std::get_if<Reply>(&found)) return *refusal;
  const CompanionPet& pet = *std::get<CompanionPet*>(found);
  const int64_t characterId = body["character_id"].get<int64_t>();
  json resources = json::array();
  for (const auto& id : ids) {
    // An id that is not text matches nothing and is refused as unknown.
    const auto clip = std::find_if(pet.clips.begin(), pet.clips.end(), [&](const auto& c) {
      return id.is_string() && c.record["video_id"] == id;
    });
    if (clip == pet.clips.end()) return badRequest("unknown video id " + id.dump());
    // Counts calls per character and clip. With processing 2, the first two answer processing and
    // the third goes on to failed or ready; an id listed twice in one request counts twice.
    const int64_t calls = ++prepareCalls_[{characterId, id.get<std::string>()}];
    json resource = {{"video_id", id}};
    if (calls <= clip->processing) {
      resource["status"] = "processing";
      if (clip->pollAfterMs) resource["poll_after_ms"] = *clip->pollAfterMs;
    } else if (clip->fails) {
      resource["status"] = "failed";
      resource["error_code"] = "preparation_failed";
    } else {
      // The stored paths have no host; the origin passed in by the caller completes them.
      resource.update({{"status", "ready"},
                       {"variant_id", clip->variant},
                       {"source_revision", clip->sourceRevision},
                       {"manifest_url", origin + clip->manifestPath},
                       {"video_url", origin + clip->videoPath},
                       {"poster_url", origin + clip->posterPath}});
    }
    resources.push_back(std::move(resource));
  }
  return success({{"revision", pet.state["revision"]}, {"resources", resources}});
}

// Prepare counters are not reset, so a replaced pet goes on from the calls already made for its
// clip ids.
void Companions::put(int64_t characterId, CompanionPet pet) {
  std::lock_guard lock(mutex_);
  pets_[characterId] = std::move(pet);
}

void Companions::editState(int64_t characterId, const json& patch) {
  std::lock_guard lock(mutex_);
  // at throws std::out_of_range for an unknown character. Patching the revision leaves each clip's
  // sourceRevision as it was.
  pets_.at(characterId).state.merge_patch(patch);
}

std::optional<CompanionPet> Companions::pet(int64_t characterId) const {
  std::lock_guard lock(mutex_);
  const auto found = pets_.find(characterId);
  if (found == pets_.end()) return std::nullopt;
  return found->second;
}

int64_t Companions::prepareCalls(int64_t characterId, const std::string& videoId) const {
  std::lock_guard lock(mutex_);
  const auto found = prepareCalls_.find({characterId, videoId});
  return found == prepareCalls_.end() ? 0 : found->second;
}

void Companions::putScaleCatalog(int64_t characterId, int64_t source, size_t clips) {
  std::lock_guard lock(mutex_);
  // The right side runs first, so an unknown source throws before an empty pet is added under the
  // new id, and a pet can serve as its own source.
  pets_[characterId] = repeated(pets_.at(source), characterId, clips);
}

}  // namespace local_service

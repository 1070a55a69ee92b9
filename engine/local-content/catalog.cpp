/*
 * Turns catalog JSON into a Catalog and back. parse_catalog bounds the input size, parses it,
 * folds one alternative key name, reads the fields through the nested read functions, and then
 * applies the content rules in validate, so a catalog it returns has passed both the shape and the
 * content checks. The read functions on their own check shape and value types only. The write
 * functions share one Writer and emit keys in the order of the field tables, without validating.
 * Errors of the JSON layer pass through lift to become this module's Result.
 */
#include "local-content/catalog.h"

#include <array>
#include <limits>
#include <unordered_set>

#include "local-content/model.h"
#include "support/json_fields.h"

namespace local_content::model {

namespace json = support::json;
namespace sound = companion_core::sound;
using json::read_field;
using json::read_list;
using json::read_strings;
using json::Record;
using json::RecordShape;
using json::require;
using json::Value;
using json::Writer;

namespace {

// The position of a name here is the number passed to read_field and require in read_catalog, so a
// reordering or insertion must be matched there. The same holds for the other field tables and
// their readers.
constexpr std::array<std::string_view, 8> kCatalogFields = {
    "homeAudioPolicy", "schema",      "catalogId", "revision",
    "figureId",        "initialPose", "clips",     "testRoutes"};
constexpr RecordShape kCatalogShape{"Catalog", kCatalogFields};

constexpr std::array<std::string_view, 11> kClipFields = {
    "videoId",    "cutoutVariantId",     "startPose", "endPose",  "kind",
    "baseWeight", "maxConsecutivePlays", "sound",     "manifest", "manifestSha256",
    "files"};
constexpr RecordShape kClipShape{"Clip", kClipFields};

constexpr std::array<std::string_view, 4> kRouteFields = {"id", "startPose", "videoIds", "repeat"};
constexpr RecordShape kRouteShape{"Route", kRouteFields};

constexpr std::array<std::string_view, 3> kFileFields = {"path", "bytes", "sha256"};
constexpr RecordShape kFileShape{"FileRecord", kFileFields};

// File sizes are read as unsigned 64-bit but must fit a signed one: 9223372036854775807 is
// accepted, 9223372036854775808 parses and is then refused by check_files.
constexpr uint64_t kMaxFileBytes = std::numeric_limits<int64_t>::max();

json::Result<Catalog> read_catalog(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kCatalogShape));
  Catalog catalog;
  KELBO_TRY(read_field(record, 0, catalog.home_audio_policy, sound::read_optional_audio_policy));
  KELBO_TRY(read_field(record, 1, catalog.schema, json::read_string));
  KELBO_TRY(read_field(record, 2, catalog.catalog_id, json::read_string));
  KELBO_TRY(read_field(record, 3, catalog.revision, json::read_string));
  KELBO_TRY(read_field(record, 4, catalog.figure_id, json::read_u64));
  KELBO_TRY(read_field(record, 5, catalog.initial_pose, json::read_string));
  KELBO_TRY(
      read_field(record, 6, catalog.clips, [](const Value& v) { return read_list(v, read_clip); }));
  KELBO_TRY(read_field(record, 7, catalog.test_routes,
                       [](const Value& v) { return read_list(v, read_route); }));
  // Leaves out 0 and 7, so homeAudioPolicy and testRoutes may be absent. It runs after the reads,
  // so a value of the wrong type is reported before a missing field.
  KELBO_TRY(require(record, {1, 2, 3, 4, 5, 6}));
  return catalog;
}


// Checks the files of one clip in order and stops at the first fault. Paths must be unique within
// the clip only; two clips may list the same path.
Result<void> check_files(const Clip& clip) {
  // The views point into clip.files, which must stay unchanged while the set lives. Paths are
  // compared byte for byte, so "a.png" and "A.png" count as different.
  std::unordered_set<std::string_view> paths;
  for (const FileRecord& file : clip.files) {
    KELBO_TRY(relative(file.path));
    KELBO_TRY(hash(file.sha256));
    if (file.bytes == 0 || file.bytes > kMaxFileBytes) return fail_with("Invalid resource file");
    if (!paths.insert(file.path).second) return fail_with("Invalid resource file");
  }
  return {};
}

// A loop must end in the pose it started in: "sit" to "sit" passes, "sit" to "stand" does not. A
// transition may join any two non-empty poses, equal ones included, and any other kind is refused.
bool valid_identity(const Clip& clip) {
  if (clip.video_id.empty() || clip.cutout_variant_id.empty() || clip.start_pose.empty() ||
      clip.end_pose.empty()) {
    return false;
  }
  if (clip.kind == "loop") return clip.start_pose == clip.end_pose;
  return clip.kind == "transition";
}

// Applies the rules that span fields or clips, once the shape is known to be right. The first
// fault ends the check, so the order of the tests decides which message the caller gets.
Result<void> validate(const Catalog& catalog) {
  if (catalog.schema != "kelbo.desktop.catalog.v1" &&
      catalog.schema != "wendu.desktop.fixture.v1") {
    return fail_with("Unsupported catalog");
  }
  if (catalog.clips.empty() || catalog.clips.size() > kMaxClips || catalog.initial_pose.empty()) {
    return fail_with("Unsupported catalog");
  }
  std::unordered_set<std::string_view> video_ids;
  for (const Clip& clip : catalog.clips) {
    KELBO_TRY(relative(clip.manifest));
    // The digest is checked before the identity, so a clip that has both
    // faults reports the digest.
    KELBO_TRY(hash(clip.manifest_sha256));
    // A video id may appear once in the whole catalog, and a clip needs at least two file records.
    // All three faults share one message.
    if (!video_ids.insert(clip.video_id).second || !valid_identity(clip) || clip.files.size() < 2) {
      return fail_with("Invalid clip identity or pose");
    }
    KELBO_TRY(check_files(clip));
  }
  return {};
}

}  // namespace

Result<Catalog> parse_catalog(std::string_view bytes) {
  // Tested before parsing, so oversized input costs no parse; a text of exactly the limit is still
  // accepted.
  if (bytes.size() > kCatalogLimit) return fail_with("Catalog exceeds 8 MiB");
  KELBO_ASSIGN_OR_RETURN(Value root, lift(json::parse(bytes, json::kDefaultDepth)));
  // "fixtureId" is the other name of "catalogId": naming both is a duplicate.
  if (root.is_object()) {
    // Renames in place and at the top level only, before read_catalog looks at the keys, since the
    // catalog shape knows only "catalogId". A catalog read with "fixtureId" is therefore written
    // back with "catalogId".
    for (auto& [key, value] : root.members()) {
      if (key == "fixtureId") key = "catalogId";
    }
  }
  KELBO_ASSIGN_OR_RETURN(Catalog catalog, lift(read_catalog(root)));
  KELBO_TRY(validate(catalog));
  return catalog;
}

json::Result<Clip> read_clip(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kClipShape));
  Clip clip;
  KELBO_TRY(read_field(record, 0, clip.video_id, json::read_string));
  KELBO_TRY(read_field(record, 1, clip.cutout_variant_id, json::read_string));
  KELBO_TRY(read_field(record, 2, clip.start_pose, json::read_string));
  KELBO_TRY(read_field(record, 3, clip.end_pose, json::read_string));
  KELBO_TRY(read_field(record, 4, clip.kind, json::read_string));
  KELBO_TRY(read_field(record, 5, clip.base_weight, json::read_i32));
  KELBO_TRY(read_field(record, 6, clip.max_consecutive_plays, json::read_i32));
  KELBO_TRY(read_field(record, 7, clip.sound, sound::read_sound));
  KELBO_TRY(read_field(record, 8, clip.manifest, json::read_string));
  KELBO_TRY(read_field(record, 9, clip.manifest_sha256, json::read_string));
  KELBO_TRY(read_field(record, 10, clip.files,
                       [](const Value& v) { return read_list(v, read_file_record); }));
  // Leaves out 5, 6 and 7: baseWeight, maxConsecutivePlays and sound may be absent.
  KELBO_TRY(require(record, {0, 1, 2, 3, 4, 8, 9, 10}));
  return clip;
}

json::Result<Route> read_route(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kRouteShape));
  Route route;
  KELBO_TRY(read_field(record, 0, route.id, json::read_string));
  KELBO_TRY(read_field(record, 1, route.start_pose, json::read_string));
  KELBO_TRY(read_field(record, 2, route.video_ids, read_strings));
  KELBO_TRY(read_field(record, 3, route.repeat, json::read_bool));
  // Every route field is required, so a route that does not repeat must still say "repeat": false.
  KELBO_TRY(require(record, {0, 1, 2, 3}));
  return route;
}

json::Result<FileRecord> read_file_record(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kFileShape));
  FileRecord file;
  KELBO_TRY(read_field(record, 0, file.path, json::read_string));
  KELBO_TRY(read_field(record, 1, file.bytes, json::read_u64));
  KELBO_TRY(read_field(record, 2, file.sha256, json::read_string));
  KELBO_TRY(require(record, {0, 1, 2}));
  return file;
}

std::string write_catalog(const Catalog& catalog) {
  Writer out;
  out.begin_object().key("homeAudioPolicy");
  // Supplies the value for the key just written; a key must be followed by exactly one value
  // before the next key.
  sound::write_optional_audio_policy(out, catalog.home_audio_policy);
  out.key("schema")
      .string(catalog.schema)
      .key("catalogId")
      .string(catalog.catalog_id)
      .key("revision")
      .string(catalog.revision)
      .key("figureId")
      .unsigned_integer(catalog.figure_id)
      .key("initialPose")
      .string(catalog.initial_pose)
      .key("clips")
      .begin_array();
  // Each call appends one complete object to the open array; with no clips the result is [].
  for (const Clip& clip : catalog.clips) write_clip(out, clip);
  out.end_array().key("testRoutes").begin_array();
  for (const Route& route : catalog.test_routes) write_route(out, route);
  out.end_array().end_object();
  return out.take();
}

void write_clip(Writer& out, const Clip& clip) {
  out.begin_object()
      .key("videoId")
      .string(clip.video_id)
      .key("cutoutVariantId")
      .string(clip.cutout_variant_id)
      .key("startPose")
      .string(clip.start_pose)
      .key("endPose")
      .string(clip.end_pose)
      .key("kind")
      .string(clip.kind)
      .key("baseWeight")
      .integer(clip.base_weight)
      .key("maxConsecutivePlays")
      .integer(clip.max_consecutive_plays)
      .key("sound");
  sound::write_sound(out, clip.sound);
  out.key("manifest")
      .string(clip.manifest)
      .key("manifestSha256")
      .string(clip.manifest_sha256)
      .key("files")
      .begin_array();
  for (const FileRecord& file : clip.files) write_file_record(out, file);
  out.end_array().end_object();
}

void write_route(Writer& out, const Route& route) {
  out.begin_object()
      .key("id")
      .string(route.id)
      .key("startPose")
      .string(route.start_pose)
      .key("videoIds")
      .begin_array();
  for (const std::string& id : route.video_ids) out.string(id);
  out.end_array().key("repeat").boolean(route.repeat).end_object();
}

void write_file_record(Writer& out, const FileRecord& file) {
  out.begin_object()
      .key("path")
      .string(file.path)
      .key("bytes")
      .unsigned_integer(file.bytes)
      .key("sha256")
      .string(file.sha256)
      .end_object();
}

}  // namespace local_content::model

/*
 * Joins a catalog clip with the packed manifest it refers to and turns the result into a
 * descriptor that can be written as JSON and read back. descriptor() is the strict way in: it
 * parses and checks the manifest, requires its files to agree with the clip's records, and only
 * then copies the identity, playback values and digests. read_descriptor() and parse_descriptor()
 * restore an already built descriptor and check its shape and types, without repeating that
 * comparison.
 */
#include "local-content/descriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "local-content/model.h"
#include "local-content/packed_manifest.h"
#include "local-content/timing.h"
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

// read_descriptor() addresses these names by index, and write_descriptor() spells the same keys in
// the same order. A new field has to be added in all three places, and inserting one in the middle
// shifts the later indexes.
constexpr std::array<std::string_view, 13> kDescriptorFields = {
    "assetId",   "videoId",    "startPose",           "endPose",
    "kind",      "baseWeight", "maxConsecutivePlays", "sound",
    "manifest",  "videoHash",  "posterHash",          "manifestHash",
    "fileHashes"};
constexpr RecordShape kDescriptorShape{"Descriptor", kDescriptorFields};

using Segments = std::vector<std::string_view>;


// The folder of the clip's manifest, against which logical file names are
// resolved. A clip that did not pass the catalog checks may name no folder
// at all ("" or "/"); such a path is refused rather than resolved.
Result<Segments> manifest_folder(const Clip& clip) {
  KELBO_TRY(relative(clip.manifest));
  // A path that relative() accepts has at least one segment: the file name.
  Segments folder = segments(clip.manifest);
  // Dropping the file name leaves the folder: "clips/sit/manifest.json" gives "clips" and "sit",
  // while a bare "m.json" gives an empty folder, meaning the asset folder itself.
  folder.pop_back();
  return folder;
}

// True when `file` is the catalog's record of the manifest entry `entry`,
// found at `folder`/`name`: same path segment by segment, same size, same
// digest byte for byte.
bool describes(const FileRecord& file, const Segments& folder, std::string_view name,
               const Value* entry) {
  const Segments path = segments(file.path);
  // The length is compared first because the other two tests depend on it: it guarantees that
  // back() has an element and that std::equal does not run past the end of the path. With the
  // folder "clips", "sit" and the name "video.mp4", only a path of three segments can match.
  if (path.size() != folder.size() + 1 || path.back() != name ||
      !std::equal(folder.begin(), folder.end(), path.begin())) {
    return false;
  }
  const Value* sha256 = member(entry, "sha256");
  return manifest_integer(member(entry, "bytes")) == file.bytes && sha256 && sha256->is_string() &&
         sha256->text() == file.sha256;
}

Result<void> match_files(const Clip& clip,
                         const std::map<std::string, const Value*>& logical_files) {
  // The loop below goes from manifest entries to catalog records and would not notice a record
  // that no entry mentions, so differing counts are refused first.
  if (logical_files.size() != clip.files.size()) return fail_with("File set mismatch");
  KELBO_ASSIGN_OR_RETURN(const Segments folder, manifest_folder(clip));
  for (const auto& logical : logical_files) {
    const std::string& name = logical.first;
    const Value* entry = logical.second;
    KELBO_TRY(relative(name));
    const Segments name_segments = segments(name);
    // A logical name must be a single segment, which keeps each file directly in the manifest's
    // folder; "sub/video.mp4" is refused even though it is a relative path.
    if (name_segments.size() != 1) return fail_with("Unsafe logical name");
    const bool found = std::ranges::any_of(clip.files, [&](const FileRecord& file) {
      return describes(file, folder, name_segments.front(), entry);
    });
    // One message covers a missing path, a different size and a different digest, because
    // describes() tests them together.
    if (!found) return fail_with("Catalog/manifest disagreement");
  }
  return {};
}

// The digest of the file that the manifest names under `key` ("video" or
// "poster").
Result<std::string> named_digest(const Value& manifest,
                                 const std::map<std::string, const Value*>& logical_files,
                                 std::string_view key) {
  // Takes two steps: the manifest's member holds a logical file name, and that name leads to the
  // entry with the digest. A name without an entry and an entry without a text digest give the
  // same error.
  const auto entry = logical_files.find(std::string(string_member(manifest, key)));
  const Value* sha256 = entry == logical_files.end() ? nullptr : member(entry->second, "sha256");
  if (!sha256 || !sha256->is_string()) return fail_with("Missing video/poster");
  return std::string(sha256->text());
}

}  // namespace

Result<double> Descriptor::duration_seconds() const { return timing::duration_seconds(manifest); }

// Nothing is built until the manifest has passed its own checks and matched the clip, so a caller
// gets either a complete descriptor or an error. The manifest bytes are not hashed here: the
// manifest digest in the result is the one the clip states.
Result<Descriptor> descriptor(const Clip& clip, std::string_view manifest_bytes) {
  KELBO_ASSIGN_OR_RETURN(Value manifest, parse_packed_manifest(manifest_bytes));
  KELBO_TRY(check_packed_manifest(manifest));
  // The map's values are pointers into `manifest`, which must therefore stay in place and
  // unchanged while the map is in use.
  const std::map<std::string, const Value*> files = logical_files(manifest);
  KELBO_TRY(match_files(clip, files));

  Descriptor built;
  KELBO_ASSIGN_OR_RETURN(built.video_hash, named_digest(manifest, files, "video"));
  KELBO_ASSIGN_OR_RETURN(built.poster_hash, named_digest(manifest, files, "poster"));
  // For video "v", cutout "l" and a digest starting "11" the id is "v:l:11" and so on. Because the
  // digest is part of it, a clip whose manifest digest changes gets a new asset id.
  built.asset_id = clip.video_id + ":" + clip.cutout_variant_id + ":" + clip.manifest_sha256;
  built.video_id = clip.video_id;
  built.start_pose = clip.start_pose;
  built.end_pose = clip.end_pose;
  built.kind = clip.kind;
  built.base_weight = clip.base_weight;
  built.max_consecutive_plays = clip.max_consecutive_plays;
  built.sound = clip.sound;
  built.manifest_hash = clip.manifest_sha256;
  // The digests keep the order of the clip's files and the manifest's own comes last, so a clip
  // with two files yields three entries.
  for (const FileRecord& file : clip.files) built.file_hashes.push_back(file.sha256);
  built.file_hashes.push_back(clip.manifest_sha256);
  // Last: `files` points into the manifest.
  built.manifest = std::move(manifest);
  return built;
}

// Writes one complete object into a writer that may already be inside a larger document; the
// overload below wraps it for a descriptor on its own.
void write_descriptor(Writer& out, const Descriptor& descriptor) {
  out.begin_object()
      .key("assetId")
      .string(descriptor.asset_id)
      .key("videoId")
      .string(descriptor.video_id)
      .key("startPose")
      .string(descriptor.start_pose)
      .key("endPose")
      .string(descriptor.end_pose)
      .key("kind")
      .string(descriptor.kind)
      .key("baseWeight")
      .integer(descriptor.base_weight)
      .key("maxConsecutivePlays")
      .integer(descriptor.max_consecutive_plays)
      .key("sound");
  sound::write_sound(out, descriptor.sound);
  // The embedded manifest is written with sorted keys, so its key order in the source does not
  // affect the descriptor's text.
  out.key("manifest")
      .value(descriptor.manifest, json::Order::Sorted)
      .key("videoHash")
      .string(descriptor.video_hash)
      .key("posterHash")
      .string(descriptor.poster_hash)
      .key("manifestHash")
      .string(descriptor.manifest_hash)
      .key("fileHashes")
      .begin_array();
  for (const std::string& hash : descriptor.file_hashes) out.string(hash);
  out.end_array().end_object();
}

std::string write_descriptor(const Descriptor& descriptor) {
  Writer out;
  write_descriptor(out, descriptor);
  return out.take();
}

json::Result<Descriptor> read_descriptor(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kDescriptorShape));
  Descriptor read;
  KELBO_TRY(read_field(record, 0, read.asset_id, json::read_string));
  KELBO_TRY(read_field(record, 1, read.video_id, json::read_string));
  KELBO_TRY(read_field(record, 2, read.start_pose, json::read_string));
  KELBO_TRY(read_field(record, 3, read.end_pose, json::read_string));
  KELBO_TRY(read_field(record, 4, read.kind, json::read_string));
  KELBO_TRY(read_field(record, 5, read.base_weight, json::read_i32));
  KELBO_TRY(read_field(record, 6, read.max_consecutive_plays, json::read_i32));
  KELBO_TRY(read_field(record, 7, read.sound, sound::read_sound));
  // The manifest is copied whole as a JSON value of whatever type; its content is not checked here
  // as it is in descriptor().
  KELBO_TRY(
      read_field(record, 8, read.manifest, [](const Value& v) { return json::Result<Value>(v); }));
  KELBO_TRY(read_field(record, 9, read.video_hash, json::read_string));
  KELBO_TRY(read_field(record, 10, read.poster_hash, json::read_string));
  KELBO_TRY(read_field(record, 11, read.manifest_hash, json::read_string));
  KELBO_TRY(read_field(record, 12, read.file_hashes, read_strings));
  // Indexes 5, 6 and 7 are missing from the list on purpose: weight, play limit and sound may be
  // absent and then keep the defaults of Descriptor. Since this runs after the fields are read, a
  // value of the wrong type is reported before a missing key.
  KELBO_TRY(require(record, {0, 1, 2, 3, 4, 8, 9, 10, 11, 12}));
  return read;
}

Result<Descriptor> parse_descriptor(std::string_view text) {
  // Both the parser's and the record reader's errors pass through lift(), so callers see the
  // library's own error type whichever step fails.
  KELBO_ASSIGN_OR_RETURN(const Value value, lift(json::parse(text, json::kDefaultDepth)));
  return lift(read_descriptor(value));
}

}  // namespace local_content::model

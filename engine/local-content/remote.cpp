/*
 * Reads, checks, writes and matches the grants that say which clips an account may play. A grant
 * enters as JSON through parse_remote_catalog, which checks fields and their types; validate then
 * applies the rules on ranges, poses and duplicates as a separate step that the caller has to
 * request. The scope digest ties installed catalogs to a grant through their source. For narrowing
 * a catalog, clips_by_video finds the granted clip of a video and allows compares it with the
 * installed one.
 */
#include "local-content/remote.h"

#include <array>
#include <unordered_set>

#include "local-content/files.h"
#include "support/json_fields.h"

namespace local_content::remote {
namespace {

namespace json = support::json;
namespace sound = companion_core::sound;
using json::Record;
using json::RecordShape;
using json::Value;
using json::Writer;

// The position of a name is its number in the switch and in kRequired of read_remote_catalog, so a
// change of order here has to be made there too.
constexpr std::array<std::string_view, 9> kCatalogFields = {
    "metadata_version", "audio_policy", "account_id", "character_id", "content_environment",
    "figure_id",        "scene_key",    "revision",   "clips"};
constexpr RecordShape kCatalogShape{"RemoteCatalog", kCatalogFields};

// Positions count here as well, for read_remote_clip.
constexpr std::array<std::string_view, 7> kClipFields = {
    "video_id", "start_pose", "end_pose", "kind", "base_weight", "max_consecutive_plays", "sound"};
constexpr RecordShape kClipShape{"RemoteClip", kClipFields};

constexpr size_t kMaxClips = 4096;
constexpr size_t kMaxRevision = 256;
constexpr size_t kMaxSceneKey = 2048;
constexpr size_t kMaxVideoId = 256;
constexpr size_t kMaxPose = 512;

// Both ends are inclusive, and lengths are in bytes, not characters: a two-byte UTF-8 letter
// counts as 2.
bool length_within(std::string_view text, size_t low, size_t high) {
  return text.size() >= low && text.size() <= high;
}

// Accepts "home" alone or followed by a query: "home?" with its 5 bytes is the shortest such form,
// while "homes" is refused.
bool valid_scene(std::string_view scene) {
  return scene == "home" || (length_within(scene, 5, kMaxSceneKey) && scene.starts_with("home?"));
}

// Ids start at 1, so a field left at zero is refused. An empty clip list is accepted; only the
// upper count is limited.
bool valid_identity(const RemoteCatalog& grant) {
  return grant.account_id >= 1 && grant.character_id >= 1 && grant.figure_id >= 1 &&
         (grant.content_environment == "production" || grant.content_environment == "test") &&
         valid_scene(grant.scene_key) && length_within(grant.revision, 1, kMaxRevision) &&
         grant.clips.size() <= kMaxClips;
}

// A loop has to end in the pose it starts from and a transition in another one. Any other kind is
// invalid.
bool valid_kind(const RemoteClip& clip) {
  if (clip.kind == "loop") return clip.start_pose == clip.end_pose;
  return clip.kind == "transition" && clip.start_pose != clip.end_pose;
}

}  // namespace

// The zero byte between parts keeps neighbours apart: account 1 with character 23 and account 12
// with character 3 would otherwise give the same text. The revision is left out, so a new revision
// keeps its scope, and searches compare the revision separately.
std::string RemoteCatalog::scope() const {
  std::string text = content_environment;
  for (const std::string& part : {std::to_string(account_id), std::to_string(character_id),
                                  std::to_string(figure_id), scene_key}) {
    text.push_back('\0');
    text += part;
  }
  return files::digest(text);
}

// Installed catalogs are looked up by exactly this text, so changing the prefix or the scope would
// stop existing ones from matching.
std::string RemoteCatalog::source() const { return "remote:" + scope(); }

// Tells two failures apart: a bad identity or too many clips is a scope error, a bad or repeated
// clip a graph error. The first failure ends the check.
Result<void> validate(const RemoteCatalog& grant) {
  if (!valid_identity(grant)) return support::fail(Error("Invalid remote scope"));
  // The views point into the strings of the grant, which outlives the set. A repeated video id
  // shows as an insert that adds nothing.
  std::unordered_set<std::string_view> seen;
  for (const RemoteClip& clip : grant.clips) {
    if (!length_within(clip.video_id, 1, kMaxVideoId) || !seen.insert(clip.video_id).second ||
        !length_within(clip.start_pose, 1, kMaxPose) ||
        !length_within(clip.end_pose, 1, kMaxPose) || !valid_kind(clip)) {
      return support::fail(Error("Invalid remote graph"));
    }
  }
  return {};
}

// Checks names, types and required fields only; a negative account id, for instance, passes here
// and is left to validate.
json::Result<RemoteCatalog> read_remote_catalog(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kCatalogShape));
  RemoteCatalog grant;
  // Fields absent from the record do not reach the switch and keep the defaults of RemoteCatalog;
  // the required ones are checked afterwards.
  KELBO_TRY(json::read_present_fields(
      record, kCatalogFields.size(), [&](size_t i, const Value& v) -> json::Result<void> {
        switch (i) {
          case 0:
            return json::read_into(grant.metadata_version, v, json::read_u32);
          case 1:
            return json::read_into(grant.audio_policy, v, sound::read_optional_audio_policy);
          case 2:
            return json::read_into(grant.account_id, v, json::read_i64);
          case 3:
            return json::read_into(grant.character_id, v, json::read_i64);
          case 4:
            return json::read_into(grant.content_environment, v, json::read_string);
          case 5:
            return json::read_into(grant.figure_id, v, json::read_i64);
          case 6:
            return json::read_into(grant.scene_key, v, json::read_string);
          case 7:
            return json::read_into(grant.revision, v, json::read_string);
          // The remaining index is 8, the clips, each read by read_remote_clip; one unreadable
          // clip fails the whole grant.
          default:
            return json::read_into(grant.clips, v, [](const Value& list) {
              return json::read_list(list, read_remote_clip);
            });
        }
      }));
  // Indexes 0 and 1 are missing here, so metadata_version and audio_policy may be absent.
  static constexpr std::array<size_t, 7> kRequired = {2, 3, 4, 5, 6, 7, 8};
  KELBO_TRY(json::require(record, kRequired));
  return grant;
}

json::Result<RemoteClip> read_remote_clip(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Record record, Record::open(value, kClipShape));
  RemoteClip clip;
  KELBO_TRY(json::read_present_fields(
      record, kClipFields.size(), [&](size_t i, const Value& v) -> json::Result<void> {
        switch (i) {
          case 0:
            return json::read_into(clip.video_id, v, json::read_string);
          case 1:
            return json::read_into(clip.start_pose, v, json::read_string);
          case 2:
            return json::read_into(clip.end_pose, v, json::read_string);
          case 3:
            return json::read_into(clip.kind, v, json::read_string);
          case 4:
            return json::read_into(clip.base_weight, v, json::read_i32);
          case 5:
            return json::read_into(clip.max_consecutive_plays, v, json::read_i32);
          default:
            return json::read_into(clip.sound, v, sound::read_sound);
        }
      }));
  // Index 6 is not listed, so a clip without "sound" is accepted and keeps the default.
  static constexpr std::array<size_t, 6> kRequired = {0, 1, 2, 3, 4, 5};
  KELBO_TRY(json::require(record, kRequired));
  return clip;
}

// Both steps yield JSON results, which lift turns into the result type of this library. Text that
// does not parse is reported before a field is looked at.
Result<RemoteCatalog> parse_remote_catalog(std::string_view text) {
  KELBO_ASSIGN_OR_RETURN(const Value value, lift(json::parse(text)));
  return lift(read_remote_catalog(value));
}

// Writes all nine fields, also those the reader treats as optional. The fixed order makes equal
// grants give equal text.
void write_remote_catalog(Writer& out, const RemoteCatalog& grant) {
  out.begin_object()
      .key("metadata_version")
      .unsigned_integer(grant.metadata_version)
      .key("audio_policy");
  // The key is already written, so this call has to supply its value before the next key follows.
  sound::write_optional_audio_policy(out, grant.audio_policy);
  out.key("account_id")
      .integer(grant.account_id)
      .key("character_id")
      .integer(grant.character_id)
      .key("content_environment")
      .string(grant.content_environment)
      .key("figure_id")
      .integer(grant.figure_id)
      .key("scene_key")
      .string(grant.scene_key)
      .key("revision")
      .string(grant.revision)
      .key("clips")
      .begin_array();
  for (const RemoteClip& clip : grant.clips) {
    out.begin_object()
        .key("video_id")
        .string(clip.video_id)
        .key("start_pose")
        .string(clip.start_pose)
        .key("end_pose")
        .string(clip.end_pose)
        .key("kind")
        .string(clip.kind)
        .key("base_weight")
        .integer(clip.base_weight)
        .key("max_consecutive_plays")
        .integer(clip.max_consecutive_plays)
        .key("sound");
    sound::write_sound(out, clip.sound);
    out.end_object();
  }
  out.end_array().end_object();
}

// For a grant that is a document of its own; the overload above writes into a larger one.
std::string write_remote_catalog(const RemoteCatalog& grant) {
  Writer out;
  write_remote_catalog(out, grant);
  return out.take();
}

// Keys and pointers borrow from the grant, which must outlive the map and keep its clip list
// unchanged meanwhile. Of two clips with the same video the later one wins; a validated grant has
// no such pair.
std::unordered_map<std::string_view, const RemoteClip*> clips_by_video(const RemoteCatalog& grant) {
  std::unordered_map<std::string_view, const RemoteClip*> clips;
  for (const RemoteClip& clip : grant.clips) clips.insert_or_assign(clip.video_id, &clip);
  return clips;
}

// Weights, repeat limits and sound are not compared, because the grant may set them anew and
// narrowing copies them over. The caller has already matched the video id.
bool allows(const RemoteClip& granted, const model::Clip& clip) {
  return granted.start_pose == clip.start_pose && granted.end_pose == clip.end_pose &&
         granted.kind == clip.kind;
}

}  // namespace local_content::remote

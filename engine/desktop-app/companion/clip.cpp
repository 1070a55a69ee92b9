/*
 * Converts clips between JSON and memory and decides whether a clip is well formed. Reading checks
 * that the members are present and have the right types; lengths, kind and poses are checked by
 * validate, which callers must run themselves. Writing uses its own key order, separate from the
 * order used for reading.
 */
#include "desktop-app/companion/clip.h"

#include "companion-core/clip.h"
#include "desktop-app/fields.h"

namespace desktop_app::companion {

namespace {

using companion_core::sound::Sound;

// Clip::read uses these positions as indexes, and a clip given as an array has its values in this
// order.
constexpr std::string_view kClipKeys[] = {
    "video_id", "start_pose", "end_pose", "kind", "base_weight", "max_consecutive_plays", "sound"};
constexpr json::RecordShape kClip{"Clip", kClipKeys};

constexpr size_t kMaxVideoId = 256;
constexpr size_t kMaxPose = 512;

// Lengths are in bytes, not characters, and empty text is refused.
bool within(const std::string& text, size_t most) { return !text.empty() && text.size() <= most; }

}  // namespace

json::Result<Clip> Clip::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(json::Record r, json::Record::open(value, kClip));
  Clip clip;
  KELBO_ASSIGN_OR_RETURN(clip.video_id, fields::required(r, 0, json::read_string));
  KELBO_ASSIGN_OR_RETURN(clip.start_pose, fields::required(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(clip.end_pose, fields::required(r, 2, json::read_string));
  KELBO_ASSIGN_OR_RETURN(clip.kind, fields::required(r, 3, json::read_string));
  KELBO_ASSIGN_OR_RETURN(clip.base_weight, fields::required(r, 4, json::read_i32));
  KELBO_ASSIGN_OR_RETURN(clip.max_consecutive_plays, fields::required(r, 5, json::read_i32));
  // Sound is the one member with a default, so a clip without it still reads.
  KELBO_ASSIGN_OR_RETURN(clip.sound,
                         fields::defaulted(r, 6, Sound{}, companion_core::sound::read_sound));
  return clip;
}

// Keys go out in byte order, as the reply format demands, so a new member has to be placed by its
// name.
void Clip::write(json::Writer& out) const {
  out.begin_object()
      .key("base_weight")
      .integer(base_weight)
      .key("end_pose")
      .string(end_pose)
      .key("kind")
      .string(kind)
      .key("max_consecutive_plays")
      .integer(max_consecutive_plays)
      .key("sound");
  write_sorted_sound(out, sound);
  out.key("start_pose").string(start_pose).key("video_id").string(video_id).end_object();
}

bool Clip::validate() const {
  if (!within(video_id, kMaxVideoId) || !within(start_pose, kMaxPose) ||
      !within(end_pose, kMaxPose))
    return false;
  // A loop from A must end in A, and a transition from A must end elsewhere. Any other kind fails
  // both halves.
  return (is_loop() && start_pose == end_pose) || (is_transition() && start_pose != end_pose);
}

bool Clip::is_loop() const { return kind == companion_core::kLoop; }
bool Clip::is_transition() const { return kind == companion_core::kTransition; }

json::Result<std::vector<Clip>> read_clips(const json::Value& value) {
  return support::json::read_list(value, Clip::read);
}

json::Result<std::vector<std::string>> read_video_ids(const json::Value& value) {
  return support::json::read_list(value, json::read_string);
}

void write_sorted_sound(json::Writer& out, const Sound& sound) {
  out.begin_object().key("event_kind").string(sound.event_kind).key("has_sound");
  // Tests whether a value is set, not what it is: a stored false is written as false, and an unset
  // one as null.
  if (sound.has_sound)
    out.boolean(*sound.has_sound);
  else
    out.null();
  out.key("segments").begin_array();
  // Segments keep their stored order; the sorting applies to keys, which puts the end time before
  // the start time.
  for (const auto& segment : sound.segments) {
    out.begin_object()
        .key("end_time_second")
        .floating(segment.end_time_second)
        .key("start_time_second")
        .floating(segment.start_time_second)
        .end_object();
  }
  out.end_array().end_object();
}

}  // namespace desktop_app::companion

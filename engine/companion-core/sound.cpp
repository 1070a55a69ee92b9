/*
 * Converts sound facts and the pacing policy between JSON values and plain structs, and holds the
 * two judgements made on them. Each reader opens a record against a shape, collects the fields
 * that are present by their index in that shape, and, where every field is needed, checks for gaps
 * before building the result. The writers emit the same keys in the same order, so what they write
 * can be read back.
 */
#include "companion-core/sound.h"
#include "support/json_fields.h"

#include <array>
#include <string_view>

namespace companion_core::sound {
namespace {

using support::json::Record;
using support::json::RecordShape;
using support::json::Result;
using support::json::Value;
using support::json::Writer;

// Caps pose_loop_target and repeat_window directly, and through them the other four fields.
constexpr uint32_t kPolicyLimit = 4096;

// The position of a name is the field number that read_sound switches on, so reordering this list
// means reordering the cases.
constexpr std::array<std::string_view, 3> kSoundFields = {"has_sound", "event_kind", "segments"};
constexpr RecordShape kSoundShape{"Sound", kSoundFields};

constexpr std::array<std::string_view, 2> kSegmentFields = {"start_time_second", "end_time_second"};
constexpr RecordShape kSegmentShape{"BarkSegment", kSegmentFields};

// This order must match the members of AudioPolicy: read_audio_policy fills its values by index
// and passes them on by position. All six share one type, so the compiler would not notice a swap.
constexpr std::array<std::string_view, 6> kPolicyFields = {
    "min_loops",        "cooldown_clips", "max_events_per_pose",
    "pose_loop_target", "repeat_window",  "max_repeat_in_window"};
constexpr RecordShape kPolicyShape{"AudioPolicy", kPolicyFields};

// Goes in field order, so with several fields missing the earliest in the shape is reported,
// wherever the others stand in the input.
Result<void> require_all(const Record& record, size_t field_count) {
  for (size_t i = 0; i < field_count; ++i) KELBO_TRY(record.required(i));
  return {};
}

}  // namespace

// Any one sign is enough: an explicit has_sound of false does not cancel a segment or the barking
// kind. An unset has_sound counts as false.
bool Sound::is_event() const {
  return event_kind == "barking" || has_sound.value_or(false) || !segments.empty();
}

// A default-constructed policy is all zeros and so not valid. The values 2, 1, 1, 4, 3, 1 pass,
// since 1 <= 2 <= 4 and 1 <= 1 <= 3 hold.
bool AudioPolicy::valid() const {
  return 1 <= min_loops && min_loops <= pose_loop_target && pose_loop_target <= kPolicyLimit &&
         1 <= max_events_per_pose && max_events_per_pose <= pose_loop_target &&
         1 <= cooldown_clips && cooldown_clips <= repeat_window && repeat_window <= kPolicyLimit &&
         1 <= max_repeat_in_window && max_repeat_in_window <= repeat_window;
}

Result<Sound> read_sound(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record record, Record::open(value, kSoundShape));
  Sound sound;
  // No check for missing fields follows: an absent one keeps the default already in `sound`.
  KELBO_TRY(support::json::read_present_fields(
      record, kSoundFields.size(), [&sound](size_t field, const Value& v) -> Result<void> {
        switch (field) {
          case 0:
            // Null leaves has_sound unset, just like a missing key. Only this field accepts null.
            if (!v.is_null()) {
              KELBO_ASSIGN_OR_RETURN(sound.has_sound, support::json::read_bool(v));
            }
            break;
          case 1: {
            KELBO_ASSIGN_OR_RETURN(sound.event_kind, support::json::read_string(v));
            break;
          }
          // Field 2, the segments. One malformed segment fails the whole sound.
          default: {
            KELBO_ASSIGN_OR_RETURN(sound.segments, support::json::read_list(v, read_bark_segment));
            break;
          }
        }
        return {};
      }));
  return sound;
}

Result<BarkSegment> read_bark_segment(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record record, Record::open(value, kSegmentShape));
  std::array<double, 2> times{};
  KELBO_TRY(support::json::read_present_fields(
      record, times.size(), [&times](size_t field, const Value& v) -> Result<void> {
        KELBO_ASSIGN_OR_RETURN(times[field], support::json::read_f64(v));
        return {};
      }));
  // Must come before the result is built, or a missing time would pass as 0.
  KELBO_TRY(require_all(record, times.size()));
  return BarkSegment{times[0], times[1]};
}

Result<AudioPolicy> read_audio_policy(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record record, Record::open(value, kPolicyShape));
  std::array<uint32_t, 6> values{};
  KELBO_TRY(support::json::read_present_fields(
      record, values.size(), [&values](size_t field, const Value& v) -> Result<void> {
        KELBO_ASSIGN_OR_RETURN(values[field], support::json::read_u32(v));
        return {};
      }));
  // Runs after the values are read, so a value of the wrong type is reported ahead of a missing
  // field.
  KELBO_TRY(require_all(record, values.size()));
  return AudioPolicy{values[0], values[1], values[2], values[3], values[4], values[5]};
}

Result<std::optional<AudioPolicy>> read_optional_audio_policy(const Value& value) {
  // An empty optional inside a successful result keeps "no policy" distinct from a failed read.
  if (value.is_null()) return std::optional<AudioPolicy>();
  KELBO_ASSIGN_OR_RETURN(AudioPolicy policy, read_audio_policy(value));
  return std::optional<AudioPolicy>(policy);
}

void write_bark_segment(Writer& out, const BarkSegment& segment) {
  out.begin_object()
      .key("start_time_second")
      .floating(segment.start_time_second)
      .key("end_time_second")
      .floating(segment.end_time_second)
      .end_object();
}

void write_sound(Writer& out, const Sound& sound) {
  out.begin_object().key("has_sound");
  // Null stands for unset, so unset, false and true all survive writing and reading back.
  if (sound.has_sound) {
    out.boolean(*sound.has_sound);
  } else {
    out.null();
  }
  out.key("event_kind").string(sound.event_kind).key("segments").begin_array();
  for (const BarkSegment& segment : sound.segments) write_bark_segment(out, segment);
  out.end_array().end_object();
}

// The keys are spelled out again here and must stay equal to kPolicyFields, or a written policy
// could not be read back.
void write_audio_policy(Writer& out, const AudioPolicy& policy) {
  out.begin_object()
      .key("min_loops")
      .unsigned_integer(policy.min_loops)
      .key("cooldown_clips")
      .unsigned_integer(policy.cooldown_clips)
      .key("max_events_per_pose")
      .unsigned_integer(policy.max_events_per_pose)
      .key("pose_loop_target")
      .unsigned_integer(policy.pose_loop_target)
      .key("repeat_window")
      .unsigned_integer(policy.repeat_window)
      .key("max_repeat_in_window")
      .unsigned_integer(policy.max_repeat_in_window)
      .end_object();
}

void write_optional_audio_policy(Writer& out, const std::optional<AudioPolicy>& policy) {
  if (policy) {
    write_audio_policy(out, *policy);
  } else {
    out.null();
  }
}

}  // namespace companion_core::sound

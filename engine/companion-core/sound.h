// Sound facts of a clip and the audio pacing policy. The engine never plays
// audio; it only needs to know which clips are sound events (barks and other
// audible moments) so that the planner can pace them. These are immutable
// values, copied freely; the readers and writers are pure and may run on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace companion_core::sound {

// One sounding interval inside a clip, in seconds from the clip's start.
// The times are carried as given: no order or bound is checked.
struct BarkSegment {
  double start_time_second = 0;
  double end_time_second = 0;

  bool operator==(const BarkSegment&) const = default;
};

struct Sound {
  std::optional<bool> has_sound;
  // The only kind with a meaning to the engine is "barking".
  std::string event_kind;
  std::vector<BarkSegment> segments;

  // True when the clip is a sound event: its kind is exactly "barking", or
  // has_sound is true, or it has at least one segment. Every part of the
  // engine that asks whether a clip is a sound event asks this.
  bool is_event() const;

  bool operator==(const Sound&) const = default;
};

// How the planner paces sound events. Read as given; a policy that is not
// `valid()` is treated everywhere exactly as no policy.
struct AudioPolicy {
  // Quiet loops that must have ended in the current pose cycle before a
  // sound-event loop may be planned.
  uint32_t min_loops = 0;
  // The newest cooldown_clips ended clips must hold no sound event (and at
  // least that many clips must have ended).
  uint32_t cooldown_clips = 0;
  // Sound events allowed per pose cycle.
  uint32_t max_events_per_pose = 0;
  // Quiet loops after which a pose cycle starts again.
  uint32_t pose_loop_target = 0;
  // How many ended clips the cadence history remembers.
  uint32_t repeat_window = 0;
  // A sound-event clip may be planned while it occurs fewer times than this
  // in the history.
  uint32_t max_repeat_in_window = 0;

  // 1 <= min_loops <= pose_loop_target <= 4096,
  // 1 <= max_events_per_pose <= pose_loop_target,
  // 1 <= cooldown_clips <= repeat_window <= 4096,
  // 1 <= max_repeat_in_window <= repeat_window.
  bool valid() const;

  bool operator==(const AudioPolicy&) const = default;
};

// ---- JSON (snake_case keys; object form or array form in field order) ----

// {"has_sound": bool|null, "event_kind": string, "segments": [...]}, every key
// optional; or [has_sound, event_kind, segments] with trailing values left
// out. Anything else fails with "... expected struct Sound".
support::json::Result<Sound> read_sound(const support::json::Value& value);

// {"start_time_second": number, "end_time_second": number}, both required; or
// exactly [start, end].
support::json::Result<BarkSegment> read_bark_segment(const support::json::Value& value);

// All six keys required, each an integer from 0 to 4,294,967,295; or exactly
// the six values in field order. Validity is not checked here.
support::json::Result<AudioPolicy> read_audio_policy(const support::json::Value& value);

// As read_audio_policy, where JSON null means no policy.
support::json::Result<std::optional<AudioPolicy>> read_optional_audio_policy(
    const support::json::Value& value);

// {"has_sound":null|bool,"event_kind":"…","segments":[…]}: every key always
// written, in that order.
void write_sound(support::json::Writer& out, const Sound& sound);
void write_bark_segment(support::json::Writer& out, const BarkSegment& segment);
void write_audio_policy(support::json::Writer& out, const AudioPolicy& policy);
// The policy, or null when there is none.
void write_optional_audio_policy(support::json::Writer& out,
                                 const std::optional<AudioPolicy>& policy);

}  // namespace companion_core::sound

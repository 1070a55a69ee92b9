// The server's record of one pet's companion content: the content's
// identity and revision, the pet's current values, when to check again,
// whether the content can be shown, and the pacing rules of its sound
// events. Decoding checks JSON types only; the callers check meaning.
// Unknown keys are ignored; an absent or null audio policy is none, while a
// policy short of any of its six keys fails the whole state. Plain values;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/decoding.h"

namespace content {

// How often a pet's sound events may come; the behaviour planner applies
// the numbers, the application only carries them. All six are required.
struct CompanionAudioPolicy {
  int64_t min_loops = 0;
  int64_t cooldown_clips = 0;
  int64_t max_events_per_pose = 0;
  int64_t pose_loop_target = 0;
  int64_t repeat_window = 0;
  int64_t max_repeat_in_window = 0;

  static CompanionAudioPolicy decode(const platform::json::Decoder& in);
  platform::json::Json encode() const;
  bool operator==(const CompanionAudioPolicy&) const = default;
};

struct RemoteCompanionState {
  int64_t character_id = 0;
  int64_t figure_id = 0;
  std::string content_environment;
  std::string scene_key;
  // The content catalog's revision.
  std::string revision;
  int64_t mood_value = 0;
  int64_t health_value = 0;
  std::string mood_description;
  std::string health_description;
  // Carried and compared; it schedules nothing.
  int64_t check_after_ms = 0;
  std::optional<CompanionAudioPolicy> audio_policy;
  bool available = false;

  static RemoteCompanionState decode(const platform::json::Decoder& in);
  // An absent policy is left out.
  platform::json::Json encode() const;
  // All twelve fields.
  bool operator==(const RemoteCompanionState&) const = default;
};

}  // namespace content

/*
 * Converts the companion state and its nested audio policy between JSON and plain structs.
 * Decoding the state hands the "audio_policy" value to the policy's own decoder, and encoding goes
 * the same way back. Keys are listed separately for reading and for writing, so a required key
 * added to decoding alone would make written states unreadable.
 */
#include "content/remote_companion_state.h"

#include "platform/json/encoding.h"

namespace content {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::Json;

CompanionAudioPolicy CompanionAudioPolicy::decode(const Decoder& in) {
  // Filled by position, two per row, in member order; all six share one type, so the compiler
  // would not notice a swap.
  return {
      in.required<int64_t>("min_loops"),           in.required<int64_t>("cooldown_clips"),
      in.required<int64_t>("max_events_per_pose"), in.required<int64_t>("pose_loop_target"),
      in.required<int64_t>("repeat_window"),       in.required<int64_t>("max_repeat_in_window")};
}

Json CompanionAudioPolicy::encode() const {
  return Encoder()
      .set("min_loops", min_loops)
      .set("cooldown_clips", cooldown_clips)
      .set("max_events_per_pose", max_events_per_pose)
      .set("pose_loop_target", pose_loop_target)
      .set("repeat_window", repeat_window)
      .set("max_repeat_in_window", max_repeat_in_window)
      .take();
}

RemoteCompanionState RemoteCompanionState::decode(const Decoder& in) {
  // Positional as well: the order is that of the struct, with the policy before the availability
  // flag.
  return {in.required<int64_t>("character_id"),
          in.required<int64_t>("figure_id"),
          in.required<std::string>("content_environment"),
          in.required<std::string>("scene_key"),
          in.required<std::string>("revision"),
          in.required<int64_t>("mood_value"),
          in.required<int64_t>("health_value"),
          in.required<std::string>("mood_description"),
          in.required<std::string>("health_description"),
          in.required<int64_t>("check_after_ms"),
          in.optional<CompanionAudioPolicy>("audio_policy"),
          in.required<bool>("available")};
}

// With no policy its key is not written, and decoding reads the missing key as none again.
Json RemoteCompanionState::encode() const {
  return Encoder()
      .set("character_id", character_id)
      .set("figure_id", figure_id)
      .set("content_environment", content_environment)
      .set("scene_key", scene_key)
      .set("revision", revision)
      .set("mood_value", mood_value)
      .set("health_value", health_value)
      .set("mood_description", mood_description)
      .set("health_description", health_description)
      .set("check_after_ms", check_after_ms)
      .set("audio_policy", audio_policy)
      .set("available", available)
      .take();
}

}  // namespace content

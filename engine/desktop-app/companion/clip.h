// One catalog clip as the preparation planner sees it: the video to prepare,
// the poses it starts and ends in, its kind, its ranking weight and its sound
// facts. The planner ranks and connects clips but never plays them, so the
// other fields travel through unchanged. A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion-core/sound.h"
#include "support/json.h"

namespace desktop_app::companion {

namespace json = support::json;

struct Clip {
  std::string video_id;
  std::string start_pose;
  std::string end_pose;
  // "loop" or "transition" pass `validate`; any text reads.
  std::string kind;
  int32_t base_weight = 0;
  int32_t max_consecutive_plays = 0;
  companion_core::sound::Sound sound;

  // The first six keys required, "sound" defaulted (null refused); or an
  // array of six or seven values in field order.
  static json::Result<Clip> read(const json::Value& value);
  // All seven keys in byte order, the sound always as an object.
  void write(json::Writer& out) const;
  // True when the id has 1 to 256 bytes, each pose 1 to 512, and the clip is a
  // loop with equal poses or a transition between different ones.
  bool validate() const;

  bool is_loop() const;
  bool is_transition() const;

  bool operator==(const Clip&) const = default;
};

// A JSON array of clips, each in either form; null or any other type refused.
json::Result<std::vector<Clip>> read_clips(const json::Value& value);
// A JSON array of video id strings, kept as given (order and repeats).
json::Result<std::vector<std::string>> read_video_ids(const json::Value& value);

// {"event_kind":…,"has_sound":true|false|null,"segments":[{"end_time_second":
// …,"start_time_second":…}]}: keys in byte order at every level; a time that
// is not finite is written as null (reading never gives one).
void write_sorted_sound(json::Writer& out, const companion_core::sound::Sound& sound);

}  // namespace desktop_app::companion

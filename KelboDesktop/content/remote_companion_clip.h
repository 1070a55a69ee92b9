// One clip of a pet's catalog as the server lists it: its video, the poses
// it starts and ends in, its kind, how it is chosen and how often it may
// repeat, and its sound facts when the server gives them. Decoding checks
// JSON types only; unknown keys are ignored and absent sound facts are
// left out when written. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine-bridge-core/companion_sound_facts.h"
#include "platform/json/decoding.h"

namespace content {

struct RemoteCompanionClip {
  // Unique within a catalog.
  std::string video_id;
  std::string start_pose;
  std::string end_pose;
  std::string kind;
  int64_t base_weight = 0;
  int64_t max_consecutive_plays = 0;
  std::optional<engine_bridge::CompanionSoundFacts> sound;

  static RemoteCompanionClip decode(const platform::json::Decoder& in);
  platform::json::Json encode() const;
  bool operator==(const RemoteCompanionClip&) const = default;
};

}  // namespace content

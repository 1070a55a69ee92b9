// A clip's sound facts as the application reads them from the server and
// from the engine's clip descriptors: whether the clip has sound, the kind
// of its sound event, and its audible stretches. Every member is optional;
// decoding checks JSON types only. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/decoding.h"

namespace engine_bridge {

struct CompanionSoundFacts {
  // One audible stretch, in seconds from the clip's start.
  struct Segment {
    double start_time_second = 0;
    double end_time_second = 0;

    static Segment decode(const platform::json::Decoder& in);
    platform::json::Json encode() const;
    bool operator==(const Segment&) const = default;
  };

  std::optional<bool> has_sound;
  std::optional<std::string> event_kind;
  std::optional<std::vector<Segment>> segments;

  // True when has_sound is true, or event_kind is exactly "barking", or
  // segments is present and not empty; each test stands on its own.
  bool isAudible() const;

  static CompanionSoundFacts decode(const platform::json::Decoder& in);
  // Absent members are left out.
  platform::json::Json encode() const;
  bool operator==(const CompanionSoundFacts&) const = default;
};

}  // namespace engine_bridge

// The user's companion sound setting: the volume the pets play at, whether
// they are muted, and the last volume above zero (restored when unmuting at
// volume 0). Stored as JSON with exactly these three keys, all required.
// Plain value; any thread.
#pragma once

#include <string>

#include "platform/json/decoding.h"

namespace pet_settings {

struct CompanionAudioPreferences {
  double volume = 0.3;
  bool muted = false;
  double lastAudibleVolume = 0.3;

  // Throws platform::json::DecodingError when a key is missing, null or of
  // another type.
  static CompanionAudioPreferences decode(const platform::json::Decoder& in);
  // Parses and decodes stored bytes; throws ParseError or DecodingError.
  static CompanionAudioPreferences decode(std::string_view text);
  // {"volume":…,"muted":…,"lastAudibleVolume":…}, in this order.
  std::string encode() const;
  bool operator==(const CompanionAudioPreferences&) const = default;
};

}  // namespace pet_settings

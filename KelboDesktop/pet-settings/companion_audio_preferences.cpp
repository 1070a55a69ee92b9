/*
 * Turns the companion sound setting into JSON text and back, without checking the range of the
 * volumes.
 */
#include "pet-settings/companion_audio_preferences.h"

namespace pet_settings {

CompanionAudioPreferences CompanionAudioPreferences::decode(const platform::json::Decoder& in) {
  return {in.required<double>("volume"), in.required<bool>("muted"),
          in.required<double>("lastAudibleVolume")};
}

CompanionAudioPreferences CompanionAudioPreferences::decode(std::string_view text) {
  return platform::json::decode<CompanionAudioPreferences>(platform::json::parse(text));
}

std::string CompanionAudioPreferences::encode() const {
  // ordered_json writes keys in the order they are set; plain nlohmann::json would sort them and
  // put lastAudibleVolume first.
  nlohmann::ordered_json object;
  object["volume"] = volume;
  object["muted"] = muted;
  object["lastAudibleVolume"] = lastAudibleVolume;
  return object.dump();
}

}  // namespace pet_settings

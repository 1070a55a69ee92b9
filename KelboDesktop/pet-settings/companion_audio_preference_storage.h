// Where the companion sound setting is kept between runs. The application's
// store keeps the JSON under the settings key "companion.audio.v1";
// tests put one in memory behind this interface. GUI thread.
#pragma once

#include <optional>

#include "pet-settings/companion_audio_preferences.h"

namespace pet_settings {

class CompanionAudioPreferenceStorage {
 public:
  virtual ~CompanionAudioPreferenceStorage() = default;
  // None when nothing usable is stored.
  virtual std::optional<CompanionAudioPreferences> load() = 0;
  // Stores the preferences; a failure is the store's to ignore.
  virtual void save(const CompanionAudioPreferences& preferences) = 0;
};

}  // namespace pet_settings

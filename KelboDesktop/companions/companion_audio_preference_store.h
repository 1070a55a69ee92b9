// The application's store of the companion sound setting: its JSON as data
// under "companion.audio.v1" in the settings file. No size or range check
// here (the audio session repairs values it cannot use); anything that does
// not decode loads as none. A store without defaults loads nothing and
// writes nothing. Shares the defaults it is given; GUI thread.
#pragma once

#include <memory>

#include "pet-settings/companion_audio_preference_storage.h"
#include "platform/settings/settings_file.h"

namespace companions {

class CompanionAudioPreferenceStore : public pet_settings::CompanionAudioPreferenceStorage {
 public:
  static constexpr const char* kKey = "companion.audio.v1";

  explicit CompanionAudioPreferenceStore(
      std::shared_ptr<platform::settings::SettingsFile> defaults);

  std::optional<pet_settings::CompanionAudioPreferences> load() override;
  void save(const pet_settings::CompanionAudioPreferences& preferences) override;

 private:
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
};

}  // namespace companions

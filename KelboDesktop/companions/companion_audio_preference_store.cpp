/*
 * Encodes the sound setting into the settings file and decodes it again; a missing file object, a
 * missing entry and a failed decode all load as none.
 */
#include "companions/companion_audio_preference_store.h"

namespace companions {

CompanionAudioPreferenceStore::CompanionAudioPreferenceStore(
    std::shared_ptr<platform::settings::SettingsFile> defaults)
    : defaults_(std::move(defaults)) {}

std::optional<pet_settings::CompanionAudioPreferences> CompanionAudioPreferenceStore::load() {
  if (!defaults_) return std::nullopt;
  const std::optional<std::string> data = defaults_->data(kKey);
  if (!data) return std::nullopt;
  try {
    return pet_settings::CompanionAudioPreferences::decode(std::string_view(*data));
  } catch (const std::exception&) {
    // The unreadable entry stays in the file until the next save replaces it.
    return std::nullopt;
  }
}

void CompanionAudioPreferenceStore::save(
    const pet_settings::CompanionAudioPreferences& preferences) {
  if (defaults_) defaults_->setData(kKey, preferences.encode());
}

}  // namespace companions

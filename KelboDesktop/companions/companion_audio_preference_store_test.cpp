/*
 * Checks the sound preference store through the settings file fixture. Values are saved or planted
 * through one file object and read back through a new store over a reopened one, so a result
 * cannot come from the store that wrote it.
 */
#include "companions/companion_audio_preference_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "companions/settings_file_fixture.h"

namespace companions {
namespace {

using platform::settings::SettingsFile;

class CompanionAudioPreferenceStoreTest : public testing::SettingsFileTest {
 protected:
  std::optional<pet_settings::CompanionAudioPreferences> loadAfterReopening() const {
    return CompanionAudioPreferenceStore(reopened()).load();
  }
};

TEST_F(CompanionAudioPreferenceStoreTest, KeepsAnyValuesWithoutRangeChecks) {
  CompanionAudioPreferenceStore store(defaults_);
  EXPECT_EQ(store.load(), std::nullopt);
  // The second value has a negative volume and a last audible volume of 7.5; both must come back
  // unchanged.
  for (const pet_settings::CompanionAudioPreferences& preferences :
       {pet_settings::CompanionAudioPreferences{0.8, true, 0.8},
        pet_settings::CompanionAudioPreferences{-2, false, 7.5}}) {
    store.save(preferences);
    EXPECT_EQ(loadAfterReopening(), preferences);
  }
  // Only the second value is left, and its exact text pins the order of the keys and the form of
  // numbers: -2 is written as -2.0.
  EXPECT_EQ(defaults_->data("companion.audio.v1"),
            R"({"volume":-2.0,"muted":false,"lastAudibleVolume":7.5})");
}

TEST_F(CompanionAudioPreferenceStoreTest, LoadsUnreadableValuesAsNothing) {
  const struct Case {
    const char* name;
    std::function<void(SettingsFile&)> store;
  } cases[] = {
      {"missing lastAudibleVolume",
       [](SettingsFile& d) { d.setData("companion.audio.v1", R"({"volume":0.5,"muted":true})"); }},
      {"garbage", [](SettingsFile& d) { d.setData("companion.audio.v1", "\x01\xfe"); }},
      {"text, not data",
       [](SettingsFile& d) {
         // This JSON is complete; it loads as none only because it is stored as text.
         d.setText("companion.audio.v1", R"({"volume":0.5,"muted":true,"lastAudibleVolume":1})");
       }},
  };
  // The cases share one key, so each overwrites the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.store(*defaults_);
    EXPECT_EQ(loadAfterReopening(), std::nullopt);
  }
}

TEST_F(CompanionAudioPreferenceStoreTest, WithoutDefaultsLoadsAndWritesNothing) {
  CompanionAudioPreferenceStore diagnostic(nullptr);
  diagnostic.save(pet_settings::CompanionAudioPreferences{});
  EXPECT_EQ(diagnostic.load(), std::nullopt);
  EXPECT_EQ(loadAfterReopening(), std::nullopt);
}

}  // namespace
}  // namespace companions

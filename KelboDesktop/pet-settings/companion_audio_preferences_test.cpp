/*
 * Checks which JSON texts decode to a sound setting, and that an encoded setting has a fixed text
 * and reads back equal.
 */
#include "pet-settings/companion_audio_preferences.h"

#include <gtest/gtest.h>

#include <optional>

namespace pet_settings {
namespace {

TEST(CompanionAudioPreferences, DecodesOnlyRecordsWithAllThreeKeysOfTheirTypes) {
  const struct Case {
    const char* text;
    std::optional<CompanionAudioPreferences> expected;
  } cases[] = {
      {R"({"volume":0.5,"muted":true,"lastAudibleVolume":0.7})", {{0.5, true, 0.7}}},
      {R"({"lastAudibleVolume":1,"volume":0,"muted":false,"extra":3})", {{0, false, 1}}},
      {R"({"volume":0.5,"muted":true})", std::nullopt},
      {R"({"volume":0.5,"muted":null,"lastAudibleVolume":0.7})", std::nullopt},
      {R"({"volume":"0.5","muted":true,"lastAudibleVolume":0.7})", std::nullopt},
      {R"({"volume":0.5,"muted":1,"lastAudibleVolume":0.7})", std::nullopt},
      {R"([0.5,true,0.7])", std::nullopt},
      {R"({"volume":0.5,)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Stays empty when decode() throws, so an expected nullopt means the text was refused. In the
    // table, the integers 0 and 1 pass as volumes and an extra key is ignored, while 1 for muted
    // and a quoted 0.5 are refused.
    std::optional<CompanionAudioPreferences> decoded;
    try {
      decoded = CompanionAudioPreferences::decode(std::string_view(c.text));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(decoded, c.expected);
  }
}

TEST(CompanionAudioPreferences, EncodesTheThreeKeysInOrderAndReadsThemBack) {
  const CompanionAudioPreferences defaults;
  EXPECT_EQ(defaults.encode(), R"({"volume":0.3,"muted":false,"lastAudibleVolume":0.3})");
  // Volume 0 beside a last audible volume of 0.55 shows that the two are stored separately.
  const CompanionAudioPreferences set{0, true, 0.55};
  EXPECT_EQ(CompanionAudioPreferences::decode(std::string_view(set.encode())), set);
}

}  // namespace
}  // namespace pet_settings

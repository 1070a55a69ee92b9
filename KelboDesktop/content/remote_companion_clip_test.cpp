/*
 * Pins the JSON form of a clip and of the catalog that holds clips. The tests start from one
 * complete clip document, change or drop a key, and check the result through decoding, equality
 * and encoding. A DecodingError is expected whether the bad value is a clip's own, lies inside its
 * sound facts or sits in a clip nested in a catalog.
 */
#include "content/remote_companion_clip.h"

#include <gtest/gtest.h>

#include <string>

#include "content/remote_companion_catalog.h"
#include "platform/json/encoding.h"

namespace content {
namespace {

using platform::json::decode;
using platform::json::DecodingError;
using platform::json::Json;

// Returns a fresh document on each call, so a test may edit its copy. Besides the seven known keys
// it holds "unknown", which decoding must skip.
Json clipJson() {
  return {{"video_id", "sit-loop-1"},
          {"start_pose", "sit"},
          {"end_pose", "stand"},
          {"kind", "transition"},
          {"base_weight", 60},
          {"max_consecutive_plays", 2},
          {"sound", {{"event_kind", "barking"}}},
          {"unknown", {{"x", 1}}}};
}

TEST(RemoteCompanionClip, DecodesItsSevenFieldsAndIgnoresUnknownKeys) {
  const auto clip = decode<RemoteCompanionClip>(clipJson());
  engine_bridge::CompanionSoundFacts barking;
  barking.event_kind = "barking";
  EXPECT_EQ(clip,
            (RemoteCompanionClip{"sit-loop-1", "sit", "stand", "transition", 60, 2, barking}));
  Json written = clipJson();
  written.erase("unknown");
  EXPECT_EQ(clip.encode(), written);
}

TEST(RemoteCompanionClip, SoundIsAbsentWhenMissingOrNullAndEmptyFactsAreInaudible) {
  struct Case {
    const char* name;
    Json sound;  // a string "gone" drops the key
    bool present;
  };
  // "gone" is a marker for the test and is not decoded: it selects erasing the key. An empty
  // object still counts as present, with facts that are not audible.
  const Case cases[] = {
      {"missing", "gone", false}, {"null", nullptr, false}, {"empty object", Json::object(), true}};
  for (const auto& c : cases) {
    Json json = clipJson();
    if (c.sound == "gone") {
      json.erase("sound");
    } else {
      json["sound"] = c.sound;
    }
    const auto clip = decode<RemoteCompanionClip>(json);
    EXPECT_EQ(clip.sound.has_value(), c.present) << c.name;
    if (clip.sound) {
      EXPECT_FALSE(clip.sound->isAudible()) << c.name;
    }
    // Written back without a null, and read back equal.
    EXPECT_EQ(clip.encode().contains("sound"), c.present) << c.name;
    EXPECT_EQ(decode<RemoteCompanionClip>(clip.encode()), clip) << c.name;
  }
}

TEST(RemoteCompanionClip, RequiredFieldsMissingNullOrMistypedFailTheClip) {
  const Json whole = clipJson();
  for (const auto& [key, value] : whole.items()) {
    // These two keys are not required, so dropping them would not throw.
    if (key == "sound" || key == "unknown") continue;
    // An integral float is not an integer, and a number is not a string.
    const Json wrong = value.is_string() ? Json(1) : Json(60.0);
    for (const Json& bad : {Json("gone"), Json(nullptr), wrong}) {
      Json json = clipJson();
      if (bad == "gone") {
        json.erase(key);
      } else {
        json[key] = bad;
      }
      EXPECT_THROW(decode<RemoteCompanionClip>(json), DecodingError) << key << " " << bad;
    }
  }
  // Being optional excuses only a missing or null sound: facts that are there but mistyped still
  // fail the whole clip.
  Json badSound = clipJson();
  badSound["sound"] = {{"has_sound", "yes"}};
  EXPECT_THROW(decode<RemoteCompanionClip>(badSound), DecodingError);
}

TEST(RemoteCompanionClip, EveryFieldTakesPartInEquality) {
  const auto base = decode<RemoteCompanionClip>(clipJson());
  // Each row differs from the fixture in one field, for example a weight of 61 against 60. Sound
  // has two rows: none at all, and facts with other contents.
  const std::pair<const char*, Json> changes[] = {
      {"video_id", "other"}, {"start_pose", "lie"},
      {"end_pose", "lie"},   {"kind", "loop"},
      {"base_weight", 61},   {"max_consecutive_plays", 3},
      {"sound", nullptr},    {"sound", {{"has_sound", true}}}};
  for (const auto& [key, value] : changes) {
    Json json = clipJson();
    json[key] = value;
    EXPECT_NE(decode<RemoteCompanionClip>(json), base) << key << " " << value;
  }
}

TEST(RemoteCompanionCatalog, KeepsItsStateAndClipsInServerOrderThroughEncoding) {
  const Json state = {{"character_id", 7},
                      {"figure_id", 2},
                      {"content_environment", "production"},
                      {"scene_key", "home"},
                      {"revision", "r9"},
                      {"mood_value", 80},
                      {"health_value", 90},
                      {"mood_description", "Cheerful"},
                      {"health_description", "Fine"},
                      {"check_after_ms", 30000},
                      {"available", true}};
  Json second = clipJson();
  // Sorts before "sit-loop-1" but stands second, so a catalog ordered by id instead of server
  // order would fail the checks below.
  second["video_id"] = "a-first-by-name";
  second.erase("sound");
  const Json json = {{"state", state}, {"clips", {clipJson(), second}}};
  const auto catalog = decode<RemoteCompanionCatalog>(json);
  ASSERT_EQ(catalog.clips.size(), 2u);
  EXPECT_EQ(catalog.clips[0].video_id, "sit-loop-1");
  EXPECT_EQ(catalog.clips[1].video_id, "a-first-by-name");
  const auto again = decode<RemoteCompanionCatalog>(catalog.encode());
  // Compared member by member because the catalog itself has no equality operator.
  EXPECT_EQ(again.state, catalog.state);
  EXPECT_EQ(again.clips, catalog.clips);

  for (const char* key : {"state", "clips"}) {
    Json without = json;
    without.erase(key);
    EXPECT_THROW(decode<RemoteCompanionCatalog>(without), DecodingError) << key;
  }
  Json badClip = json;
  // The second clip is the broken one, so decoding must check the list beyond its first element.
  badClip["clips"][1].erase("kind");
  EXPECT_THROW(decode<RemoteCompanionCatalog>(badClip), DecodingError);
}

}  // namespace
}  // namespace content

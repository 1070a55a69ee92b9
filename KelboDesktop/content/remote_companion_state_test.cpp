/*
 * Pins the JSON form of the companion state and its audio policy. Each test edits a copy of one
 * complete document and checks the decoded state, the written JSON or the DecodingError. Several
 * loops run over the document's own keys, so a required key added there is covered without a new
 * case.
 */
#include "content/remote_companion_state.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/encoding.h"

namespace content {
namespace {

using platform::json::decode;
using platform::json::DecodingError;
using platform::json::Json;

// Nested in the complete document below, and walked key by key to show that each of its six
// numbers is required.
const Json kPolicy = {{"min_loops", 2},        {"cooldown_clips", 3}, {"max_events_per_pose", 1},
                      {"pose_loop_target", 4}, {"repeat_window", 6},  {"max_repeat_in_window", 2}};

// A health of -3 decodes like any other integer, since ranges are not checked here.
Json completeStateJson() {
  return {{"character_id", 7},
          {"figure_id", 2},
          {"content_environment", "production"},
          {"scene_key", "home"},
          {"revision", "r9"},
          {"mood_value", 80},
          {"health_value", -3},
          {"mood_description", "Cheerful"},
          {"health_description", "Fine"},
          {"check_after_ms", 30000},
          {"audio_policy", kPolicy},
          {"available", false},
          {"ignored", {1, 2}}};
}

TEST(RemoteCompanionState, DecodesAndWritesBackItsTwelveFields) {
  const auto state = decode<RemoteCompanionState>(completeStateJson());
  EXPECT_EQ(state,
            (RemoteCompanionState{7, 2, "production", "home", "r9", 80, -3, "Cheerful", "Fine",
                                  30000, CompanionAudioPolicy{2, 3, 1, 4, 6, 2}, false}));
  Json expected = completeStateJson();
  expected.erase("ignored");
  EXPECT_EQ(state.encode(), expected);
}

TEST(RemoteCompanionState, AnAudioPolicyIsAbsentOrWhole) {
  // "missing" only selects the erase branch below; it is not decoded as a policy.
  for (const Json& policy : {Json(nullptr), Json("missing")}) {
    Json json = completeStateJson();
    if (policy.is_null()) {
      json["audio_policy"] = nullptr;
    } else {
      json.erase("audio_policy");
    }
    const auto state = decode<RemoteCompanionState>(json);
    EXPECT_EQ(state.audio_policy, std::nullopt) << json;
    EXPECT_FALSE(state.encode().contains("audio_policy"));
  }
  for (const auto& [key, value] : kPolicy.items()) {
    Json json = completeStateJson();
    json["audio_policy"].erase(key);
    EXPECT_THROW(decode<RemoteCompanionState>(json), DecodingError) << "without " << key;
  }
}

TEST(RemoteCompanionState, RequiredFieldsMissingNullOrMistypedFailTheState) {
  const Json whole = completeStateJson();
  for (const auto& [key, value] : whole.items()) {
    if (key == "audio_policy" || key == "ignored") continue;
    // An empty array is the wrong type for strings, integers and booleans alike, so one bad value
    // serves all the keys tested. "gone" selects erasing the key.
    for (const Json& bad : {Json("gone"), Json(nullptr), Json::array()}) {
      Json json = completeStateJson();
      if (bad == "gone") {
        json.erase(key);
      } else {
        json[key] = bad;
      }
      EXPECT_THROW(decode<RemoteCompanionState>(json), DecodingError) << key << " " << bad;
    }
  }
}

TEST(RemoteCompanionState, EveryFieldTakesPartInEquality) {
  const Json whole = completeStateJson();
  const auto base = decode<RemoteCompanionState>(whole);
  for (const auto& [key, value] : whole.items()) {
    if (key == "ignored") continue;
    Json json = completeStateJson();
    // One of these four applies, by the value's type: "r9" becomes "r9x", 7 becomes 8, false
    // becomes true, and the policy's repeat window goes from 6 to 7.
    if (value.is_string()) json[key] = value.get<std::string>() + "x";
    if (value.is_number()) json[key] = value.get<int64_t>() + 1;
    if (value.is_boolean()) json[key] = !value.get<bool>();
    if (value.is_object()) json[key]["repeat_window"] = 7;
    EXPECT_NE(decode<RemoteCompanionState>(json), base) << "differing in " << key;
  }
  // No policy at all must also differ from a present one, which the loop above does not cover.
  Json withoutPolicy = completeStateJson();
  withoutPolicy.erase("audio_policy");
  EXPECT_NE(decode<RemoteCompanionState>(withoutPolicy), base);
}

}  // namespace
}  // namespace content

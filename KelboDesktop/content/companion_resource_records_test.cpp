/*
 * Tests the JSON forms of the repository's records, the check for current grant metadata, the
 * catalog manifest and the naming helpers for staging. Small JSON builders supply complete
 * documents without their optional keys. Tests decode these, encode them again and compare whole
 * documents, or erase one key at a time to show that it is required.
 */
#include "content/companion_resource_records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "content/clip_staging_names.h"
#include "platform/json/encoding.h"

namespace content::resource_repository {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Holds every required key and no "sound", so encoding the decoded clip must reproduce it exactly.
Json clipJson() {
  return {{"videoId", "v1"},
          {"cutoutVariantId", "main:r1"},
          {"startPose", "sit"},
          {"endPose", "sit"},
          {"kind", "loop"},
          {"baseWeight", 3},
          {"maxConsecutivePlays", 2},
          {"manifest", "abc/manifest.json"},
          {"manifestSha256", std::string(64, 'a')},
          {"files", {{{"path", "abc/a.mp4"}, {"bytes", 10}, {"sha256", std::string(64, 'b')}}}}};
}

// Leaves out both optional keys. The clip list is empty but present, since "clips" itself is
// required.
Json grantJson() {
  return {{"account_id", 1001},    {"character_id", 7},
          {"figure_id", 3},        {"content_environment", "production"},
          {"scene_key", "home"},   {"revision", "r1"},
          {"clips", Json::array()}};
}

// Only the first of the six values varies, so two policies made here differ in that one alone.
CompanionAudioPolicy policy(int64_t minLoops) { return {minLoops, 1, 2, 3, 4, 5}; }

TEST(ResourceRepositoryRecords, InstalledClipRoundTripsAndLeavesAbsentSoundOut) {
  const InstalledClip clip = platform::json::decode<InstalledClip>(clipJson());
  EXPECT_FALSE(clip.sound);
  EXPECT_EQ(clip.files, (std::vector<FileRecord>{{"abc/a.mp4", 10, std::string(64, 'b')}}));
  // Compares the whole document, so a "sound" key written as null would fail just as a lost key
  // would.
  EXPECT_EQ(clip.encode(), clipJson());

  InstalledClip withSound = clip;
  // The last sound fact is absent, and the expected JSON has two keys: absence is left out inside
  // the nested object too.
  withSound.sound = engine_bridge::CompanionSoundFacts{true, "barking", std::nullopt};
  const Json encoded = withSound.encode();
  EXPECT_EQ(encoded.at("sound"), Json({{"has_sound", true}, {"event_kind", "barking"}}));
  EXPECT_EQ(platform::json::decode<InstalledClip>(encoded), withSound);
}

TEST(ResourceRepositoryRecords, EveryKeyButSoundIsRequiredWithItsType) {
  const Json complete = clipJson();
  // Each round erases one key from a fresh copy, so the error can only come from that key.
  for (const auto& [key, value] : complete.items()) {
    if (key == "sound") continue;
    Json missing = complete;
    missing.erase(key);
    EXPECT_THROW(platform::json::decode<InstalledClip>(missing), DecodingError) << key;
  }
  // 1.5 is a JSON number but not an integer, so the type check must refuse it and not round it.
  Json fractional = clipJson();
  fractional["baseWeight"] = 1.5;
  EXPECT_THROW(platform::json::decode<InstalledClip>(fractional), DecodingError);
  for (const char* key : {"path", "bytes", "sha256"}) {
    Json file = clipJson()["files"][0];
    file.erase(key);
    EXPECT_THROW(platform::json::decode<FileRecord>(file), DecodingError) << key;
  }
}

TEST(ResourceRepositoryRecords, GrantWritesItsOptionalKeysOnlyWhenPresent) {
  RemoteGrant grant = platform::json::decode<RemoteGrant>(grantJson());
  EXPECT_FALSE(grant.metadata_version);
  EXPECT_FALSE(grant.audio_policy);
  // With neither optional key present, the output must equal the input, with no nulls added.
  EXPECT_EQ(grant.encode(), grantJson());

  grant.metadata_version = RemoteGrant::currentMetadataVersion;
  grant.audio_policy = policy(1);
  const Json encoded = grant.encode();
  EXPECT_EQ(encoded.at("metadata_version"), 1);
  EXPECT_EQ(encoded.at("audio_policy"), policy(1).encode());
  EXPECT_EQ(platform::json::decode<RemoteGrant>(encoded), grant);

  for (const char* key : {"account_id", "character_id", "figure_id", "content_environment",
                          "scene_key", "revision", "clips"}) {
    Json missing = grantJson();
    missing.erase(key);
    EXPECT_THROW(platform::json::decode<RemoteGrant>(missing), DecodingError) << key;
  }
}

// The grant is current only when both conditions hold. A policy on just one side counts as a
// difference, in either direction, and a version above the current one fails even with equal
// policies.
TEST(ResourceRepositoryRecords, GrantMetadataIsCurrentOnlyAtVersionOneWithTheStatesPolicy) {
  struct Case {
    std::optional<int64_t> version;
    std::optional<CompanionAudioPolicy> grantPolicy;
    std::optional<CompanionAudioPolicy> statePolicy;
    bool current;
  };
  const Case cases[] = {
      {1, std::nullopt, std::nullopt, true}, {1, policy(1), policy(1), true},
      {1, policy(1), policy(2), false},      {1, policy(1), std::nullopt, false},
      {1, std::nullopt, policy(1), false},   {std::nullopt, std::nullopt, std::nullopt, false},
      {2, policy(1), policy(1), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RemoteGrant grant;
    grant.metadata_version = cases[i].version;
    grant.audio_policy = cases[i].grantPolicy;
    RemoteCompanionState state;
    state.audio_policy = cases[i].statePolicy;
    EXPECT_EQ(grant.hasCurrentMetadata(state), cases[i].current) << "case " << i;
  }
}

// Whole-document equality makes a seventh key fail as surely as a missing one. Only the fields the
// manifest reads are set.
TEST(ResourceRepositoryRecords, CatalogManifestHasExactlyItsSixKeys) {
  Installation installation;
  installation.scope = std::string(64, 'c');
  installation.catalog.state.revision = "r1";
  installation.catalog.state.figure_id = 3;
  installation.clips.push_back(platform::json::decode<InstalledClip>(clipJson()));
  // Checks the default reservation, which does not appear in the manifest.
  EXPECT_EQ(installation.reserved, 65536);

  EXPECT_EQ(catalogManifest(installation, "sit"),
            Json({{"schema", "kelbo.desktop.catalog.v1"},
                  {"catalogId", "remote:" + std::string(64, 'c')},
                  {"revision", "r1"},
                  {"figureId", 3},
                  {"initialPose", "sit"},
                  {"clips", {clipJson()}}}));
}

// The expected folder name is a fixed digest, so any change to how the three parts are combined
// fails here.
TEST(ClipStagingNames, NamesAreDigestsOfTheirParts) {
  EXPECT_EQ(clipFolderName("v1", "var9", "rev3"),
            "c019462c8eb4378751fa2ef91bcce4f3d5cfbf33c658b1f2a100ba94c05900c6");
  EXPECT_EQ(cutoutVariant("var9", "rev3"), "var9:rev3");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // A repeated id would be stored once, so the final size of 16 shows that all ids differ.
  std::set<std::string> stages;
  for (int i = 0; i < 16; ++i) {
    const std::string stage = newStageId();
    // An empty id would pass this character check, so the length is checked separately.
    EXPECT_EQ(stage.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(stage.size(), 64u);
    stages.insert(stage);
  }
  EXPECT_EQ(stages.size(), 16u);
}

}  // namespace
}  // namespace content::resource_repository

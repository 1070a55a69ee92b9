/*
 * Checks how a packed manifest is decoded from JSON: the fixture's fields first, then optional and
 * unknown keys, then broken input with its exact error text. The two table tests start each case
 * from a freshly parsed fixture and change one place in it, found by a JSON pointer, so one case
 * can't affect the next. The expected values are tied to testdata/manifest.json, so the two must
 * change together.
 */
#include "engine-bridge/packed_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include "build_paths.h"

namespace engine_bridge {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

Json fixture() {
  std::ifstream file(std::string(KELBO_TESTDATA) + "/testdata/manifest.json");
  std::stringstream text;
  text << file.rdbuf();
  return platform::json::parse(text.str());
}

PackedManifest decoded(const Json& value) { return platform::json::decode<PackedManifest>(value); }

TEST(PackedManifest, DecodesEveryFieldTheRenderersAndRepositoryRead) {
  const PackedManifest manifest = decoded(fixture());
  EXPECT_EQ(manifest.schema, "wendu.packed-alpha.v1");
  EXPECT_EQ(manifest.canvas, (PackedManifest::Size{512, 512}));
  EXPECT_EQ(manifest.encoded.width, 1024);
  EXPECT_EQ(manifest.encoded.colorRange, "limited");
  EXPECT_EQ(manifest.regions.alpha, (PackedManifest::Rect{512, 0, 512, 512}));
  EXPECT_EQ(manifest.contentBounds, (PackedManifest::Rect{16, 8, 480, 500}));
  EXPECT_EQ(manifest.anchor, (PackedManifest::Anchor{0.5, 1.0}));
  EXPECT_DOUBLE_EQ(manifest.fps(), 24.0);
  EXPECT_EQ(manifest.timing.startTimeSeconds, 0.0);
  ASSERT_TRUE(manifest.audio.has_value());
  // The fixture's audio names just its file, so the three optional members must come out empty
  // rather than as 0 or false.
  EXPECT_EQ(*manifest.audio, (PackedManifest::Audio{"bark.m4a", {}, {}, {}}));
  ASSERT_EQ(manifest.files.size(), 3u);
  EXPECT_EQ(manifest.files.at("video.mp4").bytes, 2600);
}

TEST(PackedManifest, TakesOptionalAudioAndIgnoresUnknownKeys) {
  struct Case {
    const char* name;
    const char* pointer;
    Json value;
    std::optional<PackedManifest::Audio> audio;
  };
  const PackedManifest::Audio full{"bark.m4a", 0.5, 1.25, true};
  const Case cases[] = {
      {"no audio", "/audio", nullptr, std::nullopt},
      {"full audio", "/audio",
       Json{{"file", "bark.m4a"},
            {"startTimeSeconds", 0.5},
            {"durationSeconds", 1.25},
            {"defaultMuted", true}},
       full},
      {"unknown top-level key", "/routes", Json::array(),
       PackedManifest::Audio{"bark.m4a", {}, {}, {}}},
      {"unknown nested key", "/regions/rgb/depth", 3,
       PackedManifest::Audio{"bark.m4a", {}, {}, {}}},
  };
  for (const Case& c : cases) {
    Json value = fixture();
    // A null value stands for removing the audio key; the case's pointer is not used then.
    if (c.value.is_null()) {
      value.erase("audio");
    } else {
      // Writing through a JSON pointer creates the last key when its object lacks it, which is how
      // the unknown keys get in.
      value[Json::json_pointer(c.pointer)] = c.value;
    }
    EXPECT_EQ(decoded(value).audio, c.audio) << c.name;
  }
}

TEST(PackedManifest, FailsOnAMissingKeyOrAWrongTypeAnywhere) {
  struct Case {
    const char* pointer;
    Json value;  // null removes the key
    const char* message;
  };
  const Case cases[] = {
      {"/contentBounds", nullptr, "Missing value for key \"contentBounds\""},
      {"/regions/alpha/x", nullptr, "Missing value for key \"regions.alpha.x\""},
      {"/files/poster.png/sha256", nullptr, "Missing value for key \"files.poster.png.sha256\""},
      {"/canvas/width", "512", "Expected an integer for \"canvas.width\""},
      {"/canvas/width", 512.5, "Expected an integer for \"canvas.width\""},
      {"/anchor/x", "0.5", "Expected a number for \"anchor.x\""},
      {"/audio/defaultMuted", 1, "Expected a Boolean for \"audio.defaultMuted\""},
      {"/files", Json::array(), "Expected an object for \"files\""},
  };
  for (const Case& c : cases) {
    Json value = fixture();
    // A JSON pointer splits at slashes alone, so poster.png stays one key here, although the error
    // text joins the path with dots: files.poster.png.sha256.
    const Json::json_pointer pointer(c.pointer);
    if (c.value.is_null()) {
      // Erasing through the parent removes the key itself; assigning null would leave the key
      // present with a null value.
      value[pointer.parent_pointer()].erase(pointer.back());
    } else {
      value[pointer] = c.value;
    }
    try {
      decoded(value);
      ADD_FAILURE() << c.pointer << " decoded";
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace engine_bridge

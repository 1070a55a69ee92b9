/*
 * Checks how JSON text turns into a RuntimeMessage, in values and in exact error texts. Builder
 * functions make complete "loaded" and "prepare" messages, and two helpers change or remove one
 * place in a copy, so that a table case differs from a good message only at the point it tests.
 * The result is then dumped to text and decoded through the text overload, which puts the parser
 * under test along with the field decoding.
 */
#include "engine-bridge/runtime_message.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include "build_paths.h"

namespace engine_bridge {
namespace {

using platform::json::Json;

// Reads the manifest from disk on each call. A file that cannot be opened leaves the text empty,
// so the trouble shows at the parse and not at the read.
Json manifest() {
  std::ifstream file(std::string(KELBO_TESTDATA) + "/testdata/manifest.json");
  std::stringstream text;
  text << file.rdbuf();
  return platform::json::parse(text.str());
}

// A clip descriptor as the engine writes it, with the members the
// application ignores.
Json clip() {
  return Json{{"assetId", "sit-bark:left:a53a"},
              {"videoId", "sit-bark"},
              {"startPose", "sit"},
              {"endPose", "sit"},
              {"kind", "loop"},
              {"baseWeight", 20},
              {"maxConsecutivePlays", 1},
              {"sound", {{"event_kind", ""}, {"has_sound", nullptr}, {"segments", Json::array()}}},
              {"manifest", manifest()},
              {"videoHash", "1e8e"},
              {"posterHash", "940c"},
              {"manifestHash", "a53a"},
              {"fileHashes", {"1e8e", "940c"}}};
}

// The budget is 2^34, beyond 32 bits, so a field narrowed to 32 bits on the way would fail the
// comparison in the loaded test.
Json stats() {
  return Json{{"usedBytes", 16456},
              {"budgetBytes", 17179869184ULL},
              {"pinnedBytes", 13232},
              {"leasedObjects", 3},
              {"objects", 9}};
}

// The braces around clip() make an array of one clip; the error paths with clips[0] and the
// pointers with /clips/0 depend on it.
Json loaded() {
  return Json{{"generation", 5},
              {"catalog", "c1"},
              {"type", "loaded"},
              {"snapshot",
               {{"homeAudioPolicy", nullptr},
                {"source", "seed"},
                {"id", "c1"},
                {"revision", "7"},
                {"initialPose", "sit"},
                {"clips", {clip()}},
                {"routes", Json::array()}}},
              {"stats", stats()}};
}

Json prepare() {
  return Json{{"generation", 5},
              {"catalog", "c1"},
              {"type", "prepare"},
              {"sequence", 7},
              {"resource",
               {{"clip", clip()},
                {"videoPath", "/lib/objects/1e/1e8e.mp4"},
                {"posterPath", "/lib/objects/94/940c.png"},
                {"lease", 12},
                {"audioPath", "/lib/objects/5c/5cab.m4a"}}}};
}

RuntimeMessage decodedMessage(const Json& value) { return RuntimeMessage::decode(value.dump()); }

// Takes the message by value, so the caller's copy stays as it was. Indexing by pointer creates a
// missing last key, which is how cases add "/epoch" or "/extra" to messages that have neither.
Json edited(Json value, const char* pointer, const Json& replacement) {
  value[Json::json_pointer(pointer)] = replacement;
  return value;
}

// Erasing needs the enclosing object, hence the split into parent and last key. For "/catalog" the
// parent is the root, the whole message. Erasing a key that is not there changes nothing, so the
// pointer must name an existing one.
Json without(Json value, const char* pointer) {
  const Json::json_pointer at(pointer);
  value[at.parent_pointer()].erase(at.back());
  return value;
}

TEST(RuntimeMessage, DecodesAMessageWithOnlyItsThreeRequiredFields) {
  RuntimeMessage expected;
  expected.generation = 3;
  expected.type = "stop";
  // Comparing whole messages also proves that no optional field was filled in.
  EXPECT_EQ(RuntimeMessage::decode(R"({"generation":3,"catalog":"","type":"stop"})"), expected);
  // 18446744073709551615 is 2^64 - 1, the largest uint64_t; a detour through a signed integer or a
  // double would lose it.
  EXPECT_EQ(
      RuntimeMessage::decode(R"({"generation":18446744073709551615,"catalog":"","type":"stop"})")
          .generation,
      18446744073709551615ULL);
}

TEST(RuntimeMessage, DecodesLoadedWithItsSnapshotClipsAndStats) {
  const RuntimeMessage message = decodedMessage(loaded());
  EXPECT_EQ(message.type, "loaded");
  ASSERT_TRUE(message.snapshot.has_value());
  EXPECT_EQ(message.snapshot->id, "c1");
  EXPECT_EQ(message.snapshot->initialPose, "sit");
  ASSERT_EQ(message.snapshot->clips.size(), 1u);
  const ClipDescriptor& clip = message.snapshot->clips[0];
  EXPECT_EQ(clip.videoId, "sit-bark");
  // The width comes from the manifest file in the test data, so replacing that file can break this
  // line.
  EXPECT_EQ(clip.manifest.canvas.width, 512);
  ASSERT_TRUE(clip.sound.has_value());
  EXPECT_EQ(clip.sound->event_kind, "");
  EXPECT_EQ(clip.sound->has_sound, std::nullopt);
  // In declaration order: used, budget, pinned, leased, objects.
  EXPECT_EQ(message.stats, (StorageStats{16456, 17179869184ULL, 13232, 3, 9}));
  EXPECT_EQ(message.resource, std::nullopt);
}

TEST(RuntimeMessage, ReadsOptionalFieldsAsAbsentWhenMissingOrNull) {
  struct Case {
    const char* name;
    Json message;
    std::function<bool(const RuntimeMessage&)> holds;
  };
  // Null and missing are tried separately for the same field, since both must end as an absent
  // optional. An empty list is different: comparing the optional with an empty vector holds only
  // if a value is present, so "sequences": [] must not decode as absent. The last case puts
  // unknown keys both at the top level and deep in the manifest.
  const Case cases[] = {
      {"audio path given", prepare(),
       [](const RuntimeMessage& m) { return m.resource->audioPath == "/lib/objects/5c/5cab.m4a"; }},
      {"audio path null", edited(prepare(), "/resource/audioPath", nullptr),
       [](const RuntimeMessage& m) { return m.resource->audioPath == std::nullopt; }},
      {"audio path missing", without(prepare(), "/resource/audioPath"),
       [](const RuntimeMessage& m) { return m.resource->audioPath == std::nullopt; }},
      {"sound null", edited(prepare(), "/resource/clip/sound", nullptr),
       [](const RuntimeMessage& m) { return m.resource->clip.sound == std::nullopt; }},
      {"sound missing", without(prepare(), "/resource/clip/sound"),
       [](const RuntimeMessage& m) { return m.resource->clip.sound == std::nullopt; }},
      {"empty clip list", edited(loaded(), "/snapshot/clips", Json::array()),
       [](const RuntimeMessage& m) { return m.snapshot->clips.empty(); }},
      {"signed leased objects", edited(loaded(), "/stats/leasedObjects", -1),
       [](const RuntimeMessage& m) { return m.stats->leasedObjects == -1; }},
      {"empty sequences",
       Json{{"generation", 5}, {"catalog", "c1"}, {"type", "append"}, {"sequences", Json::array()}},
       [](const RuntimeMessage& m) { return m.sequences == std::vector<uint64_t>{}; }},
      {"unknown keys everywhere",
       edited(edited(prepare(), "/resource/clip/manifest/canvas/depth", 3), "/extra", "x"),
       [](const RuntimeMessage& m) { return m.sequence == 7u; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.holds(decodedMessage(c.message))) << c.name;
  }
}

TEST(RuntimeMessage, FailsAsAWholeOnAnyBadRequiredOrTypedField) {
  struct Case {
    Json message;
    const char* error;
  };
  // An error names the full path to the bad value, with dots between keys and list positions
  // counted from zero: in [1, -2] the -2 is reported as sequences[1]. A null required field reads
  // the same as a missing one. For integers, 1.5 is the wrong type while -5 is out of range. The
  // "epoch" case shows that optional excuses absence, not a wrong type.
  const Case cases[] = {
      {without(loaded(), "/catalog"), "Missing value for key \"catalog\""},
      {Json{{"generation", 3}, {"type", "stop"}}, "Missing value for key \"catalog\""},
      {Json{{"generation", 3}, {"catalog", nullptr}, {"type", "stop"}},
       "Missing value for key \"catalog\""},
      {without(prepare(), "/resource/clip/manifest"),
       "Missing value for key \"resource.clip.manifest\""},
      {without(prepare(), "/resource/clip/manifest/timing/frameCount"),
       "Missing value for key \"resource.clip.manifest.timing.frameCount\""},
      {edited(loaded(), "/stats/usedBytes", -1), "Number out of range for \"stats.usedBytes\""},
      {Json{{"generation", 5}, {"catalog", ""}, {"type", "append"}, {"sequences", {1, -2}}},
       "Number out of range for \"sequences[1]\""},
      {edited(loaded(), "/generation", 1.5), "Expected an integer for \"generation\""},
      {edited(loaded(), "/generation", -5), "Number out of range for \"generation\""},
      {edited(loaded(), "/epoch", "3"), "Expected an integer for \"epoch\""},
      {edited(loaded(), "/snapshot/clips/0/sound/has_sound", "yes"),
       "Expected a Boolean for \"snapshot.clips[0].sound.has_sound\""},
      {edited(loaded(), "/snapshot/clips", Json::object()),
       "Expected an array for \"snapshot.clips\""},
      {Json::array({5, "", "stop"}), "Expected an object at the top level"},
  };
  for (const Case& c : cases) {
    // Only DecodingError is caught, so a ParseError would escape and fail the test; these texts
    // are all well-formed JSON.
    try {
      decodedMessage(c.message);
      ADD_FAILURE() << c.message.dump() << " decoded";
    } catch (const platform::json::DecodingError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(RuntimeMessage, RefusesTextThatIsNotJsonOrNestsTooDeep) {
  // Well formed and complete apart from its depth: 200 arrays under an unknown key. Ignoring
  // unknown keys therefore does not exempt their content from the nesting limit.
  const std::string deep = R"({"generation":1,"catalog":"","type":"stop","x":)" +
                           std::string(200, '[') + std::string(200, ']') + "}";
  // The third text is two values in a row, which shows that anything after the first value is
  // refused too.
  for (const std::string& text :
       {std::string("{\"generation\":1,"), std::string(""), std::string("{} {}"), deep}) {
    EXPECT_THROW(RuntimeMessage::decode(text), platform::json::ParseError) << text;
  }
  // A number beyond 64 bits is no integer.
  EXPECT_THROW(
      RuntimeMessage::decode(R"({"generation":18446744073709551616,"catalog":"","type":"stop"})"),
      platform::json::DecodingError);
}

}  // namespace
}  // namespace engine_bridge

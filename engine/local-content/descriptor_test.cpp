/*
 * Checks building a descriptor from a clip and its manifest, writing it as JSON, and reading it
 * back or refusing it. Inputs come from the catalog and packed-alpha fixtures, altered by path as
 * JSON text and then passed through read_clip() and descriptor(). Expected results are exact
 * texts, so key order, number form and message wording are all pinned. Tests share no state: the
 * helpers rebuild the inputs on every call.
 */
#include "local-content/descriptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local-content/model_test_support.h"
#include "local-content/packed_manifest.h"

namespace local_content::model {
namespace {

namespace json = support::json;
using testing::edited;
using testing::fixture;

// Replaces each "<c>" with the 64-digit digest of repeated c.
std::string with_digests(std::string text) {
  // The search resumes at the start of the inserted digits, so the loop ends only because they
  // hold no '<' themselves. For "<5>", three characters go and 64 fives come in. The closing '>'
  // is not checked: any '<' in the text counts as a placeholder.
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    text.replace(at, 3, std::string(64, text[at + 1]));
  }
  return text;
}

// The catalog fixture's barking clip, as JSON, before any catalog check.
std::string clip_json() {
  // Both the parse result and the "clips" lookup are dereferenced unchecked, so the fixture must
  // be valid JSON with at least two clips.
  const json::Value catalog = *json::parse(fixture("catalog.json"));
  return json::write(catalog.find("clips")->items().at(1));
}

// The text must already be valid JSON; only the step from JSON to clip is checked. A failure there
// is recorded without stopping the test, and an empty clip is returned so that the caller can go
// on.
Clip clip_from(std::string_view text) {
  const json::Result<Clip> clip = read_clip(*json::parse(text));
  EXPECT_TRUE(clip.ok()) << clip.error().text();
  return clip.ok() ? *clip : Clip{};
}

// descriptor() does not digest the manifest bytes, so the fixture clip can carry the made-up
// manifest digest "<4>", and that value is what ends up in the asset id and the hash list.
Result<Descriptor> fixture_descriptor() {
  return descriptor(clip_from(clip_json()), fixture("packed-alpha.json"));
}

// Compares the complete output. Number forms matter here: the anchor's y stays the integer 1 while
// startTimeSeconds stays 0.0. The file hashes follow the catalog's order, 5, 6, 7, with the
// manifest's 4 last.
TEST(Descriptor, WritesFixtureWithManifestKeysSorted) {
  const Result<Descriptor> built = fixture_descriptor();
  ASSERT_TRUE(built.ok()) << built.error().message();
  // The fixture lists "timing" before "schema" and gives "codec" twice, the
  // last time as "h264": the manifest comes back sorted, with the last codec.
  EXPECT_EQ(
      write_descriptor(*built),
      with_digests(R"({"assetId":"sit-bark:left:<4>","videoId":"sit-bark","startPose":"sit",)"
                   R"("endPose":"sit","kind":"loop","baseWeight":20,"maxConsecutivePlays":1,)"
                   R"("sound":{"has_sound":true,"event_kind":"barking","segments":[)"
                   R"({"start_time_second":0.1,"end_time_second":1e-7},)"
                   R"({"start_time_second":2.0,"end_time_second":2.5}]},)"
                   R"("manifest":{"alpha":{"mode":"straight","shaderOutput":"premultiplied"},)"
                   R"("anchor":{"x":0.5,"y":1},"audio":{"file":"bark.m4a"},)"
                   R"("canvas":{"height":512,"width":512},)"
                   R"("contentBounds":{"height":500,"width":480,"x":16,"y":8},)"
                   R"("encoded":{"codec":"h264","colorMatrix":"bt709","colorRange":"limited",)"
                   R"("height":512,"pixelFormat":"yuv420p","width":1024},)"
                   R"("files":{"bark.m4a":{"bytes":300,"sha256":"<7>"},)"
                   R"("poster.png":{"bytes":512,"sha256":"<6>"},)"
                   R"("video.mp4":{"bytes":2048,"sha256":"<5>"}},)"
                   R"("poster":"poster.png",)"
                   R"("regions":{"alpha":{"height":512,"width":512,"x":512,"y":0},)"
                   R"("coordinateOrigin":"top-left","rgb":{"height":512,"width":512,"x":0,"y":0},)"
                   R"("unit":"pixels"},"schema":"wendu.packed-alpha.v1",)"
                   R"("timing":{"fpsDenominator":1,"fpsNumerator":24,"frameCount":48,)"
                   R"("startTimeSeconds":0.0},"video":"video.mp4"},)"
                   R"("videoHash":"<5>","posterHash":"<6>","manifestHash":"<4>",)"
                   R"("fileHashes":["<5>","<6>","<7>","<4>"]})"));
  // 48 frames at 24/1 frames per second give 48 * 1 / 24 = 2 seconds, a value a double holds
  // exactly, so plain equality is enough.
  const Result<double> seconds = built->duration_seconds();
  ASSERT_TRUE(seconds.ok());
  EXPECT_EQ(*seconds, 2.0);
}

// One pairing of an altered manifest with an altered clip. An edit is a path and the JSON text to
// put there; no value removes the member. Array elements are addressed by their index as text,
// such as "files", "0", "path".
struct DescriptorCase {
  const char* what;
  std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> manifest_edits;
  std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> clip_edits;
  const char* expected;  // null when the descriptor is built
};

// Moves the video's manifest entry under another logical name.
std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> rename_video(
    const std::string& name) {
  // The new entry keeps the size and digest of the old one and "video" is pointed at it, so the
  // name is the only thing that can cause a refusal.
  return {{{"files", "video.mp4"}, std::nullopt},
          {{"files", name}, with_digests(R"({"bytes":2048,"sha256":"<5>"})")},
          {{"video"}, "\"" + name + "\""}};
}

// The expected catalog path is the manifest's folder joined with the logical name. With the
// manifest in clips/sit-bark/sub, video.mp4 would have to be clips/sit-bark/sub/video.mp4, so the
// unchanged catalog path disagrees. Doubled slashes and "." segments make no difference, and a
// manifest at the top works when its files are there too.
TEST(Descriptor, MatchesManifestFilesWithCatalogFiles) {
  // The same digest in two letter cases. The pair disagrees because digests are compared as text,
  // not as hexadecimal values.
  const std::string upper = with_digests(R"("<A>")");
  const std::string lower = with_digests(R"("<a>")");
  const DescriptorCase cases[] = {
      {"manifest without the audio file",
       {{{"files", "bark.m4a"}, std::nullopt}, {{"audio"}, std::nullopt}},
       {},
       "File set mismatch"},
      {"logical name with a folder",
       rename_video("media/video.mp4"),
       {{{"files", "0", "path"}, R"("clips/sit-bark/media/video.mp4")"}},
       "Unsafe logical name"},
      {"logical name leaving the folder", rename_video("../video.mp4"), {}, "Unsafe relative path"},
      {"logical name with a trailing slash", rename_video("video.mp4/"), {}, nullptr},
      {"catalog path with doubled and dot segments",
       {},
       {{{"files", "0", "path"}, R"("clips//sit-bark/./video.mp4")"}},
       nullptr},
      {"catalog file in another folder",
       {},
       {{{"files", "0", "path"}, R"("clips/other/video.mp4")"}},
       "Catalog/manifest disagreement"},
      {"other size",
       {{{"files", "video.mp4", "bytes"}, "2049"}},
       {},
       "Catalog/manifest disagreement"},
      {"size with a fraction",
       {{{"files", "video.mp4", "bytes"}, "2048.0"}},
       {},
       "Catalog/manifest disagreement"},
      {"digest in upper case",
       {{{"files", "poster.png", "sha256"}, upper}},
       {{{"files", "1", "sha256"}, lower}},
       "Catalog/manifest disagreement"},
      {"video naming no entry", {{{"video"}, R"("missing.mp4")"}}, {}, "Missing video/poster"},
      {"manifest deeper than its files",
       {},
       {{{"manifest"}, R"("clips/sit-bark/sub/manifest.json")"}},
       "Catalog/manifest disagreement"},
      {"manifest at the top",
       {},
       {{{"manifest"}, R"("manifest.json")"},
        {{"files", "0", "path"}, R"("video.mp4")"},
        {{"files", "1", "path"}, R"("poster.png")"},
        {{"files", "2", "path"}, R"("bark.m4a")"}},
       nullptr},
      // Clips checked only as records (a library command) may carry a
      // manifest path with no folder at all.
      {"empty manifest path", {}, {{{"manifest"}, R"("")"}}, "Unsafe relative path"},
      {"root manifest path", {}, {{{"manifest"}, R"("/")"}}, "Unsafe relative path"},
  };
  for (const DescriptorCase& c : cases) {
    std::string manifest = fixture("packed-alpha.json");
    // Edits build on each other in list order, while every case starts again from the fixtures.
    for (const auto& [path, value] : c.manifest_edits) manifest = edited(manifest, path, value);
    std::string clip = clip_json();
    for (const auto& [path, value] : c.clip_edits) clip = edited(clip, path, value);
    const Result<Descriptor> r = descriptor(clip_from(clip), manifest);
    // Success is turned into the text "(built)", so one comparison covers both outcomes and a
    // failure shows the message that came instead.
    EXPECT_EQ(r.ok() ? "(built)" : r.error().message(), c.expected ? c.expected : "(built)")
        << c.what;
  }
}

// The manifest has two faults at once: no anchor, and no entry for the audio file that the catalog
// lists. The message shows which check comes first, so moving the file comparison ahead of the
// manifest's own checks would fail here.
TEST(Descriptor, RefusesManifestThatFailsItsOwnChecksFirst) {
  std::string manifest = edited(fixture("packed-alpha.json"), {"anchor"}, std::nullopt);
  manifest = edited(manifest, {"files", "bark.m4a"}, std::nullopt);
  const Result<Descriptor> r = descriptor(clip_from(clip_json()), manifest);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Invalid anchor");
}

// Compares written texts, in which the manifest is already sorted and free of repeated keys, so a
// second trip must change nothing.
TEST(Descriptor, ReadsBackWhatItWrites) {
  const Result<Descriptor> built = fixture_descriptor();
  ASSERT_TRUE(built.ok()) << built.error().message();
  const std::string written = write_descriptor(*built);
  const Result<Descriptor> reread = parse_descriptor(written);
  ASSERT_TRUE(reread.ok()) << reread.error().message();
  EXPECT_EQ(write_descriptor(*reread), written);
  EXPECT_EQ(reread->file_hashes, built->file_hashes);

  // The array form holds the same values in field order.
  json::Value object = *json::parse(written);
  std::vector<json::Value> values;
  // Relies on members() giving the keys in the order of the text, which is the field order that
  // the array form needs.
  for (const json::Member& m : object.members()) values.push_back(m.second);
  const json::Result<Descriptor> from_array = read_descriptor(json::Value::array(values));
  ASSERT_TRUE(from_array.ok()) << from_array.error().text();
  EXPECT_EQ(write_descriptor(*from_array), written);
}

TEST(Descriptor, ReadsMissingWeightsAndSoundAsDefaults) {
  std::string written = write_descriptor(*fixture_descriptor());
  // Each removal works on the previous result, so all three keys are absent together in the text
  // that is read.
  for (const char* key : {"baseWeight", "maxConsecutivePlays", "sound"}) {
    written = edited(written, {key}, std::nullopt);
  }
  const Result<Descriptor> r = parse_descriptor(written);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The fixture's own values are 20 and 1, so 60 and 0 can only come from the defaults.
  EXPECT_EQ(r->base_weight, 60);
  EXPECT_EQ(r->max_consecutive_plays, 0);
  EXPECT_EQ(r->sound, companion_core::sound::Sound{});
}

// The columns depend on the exact length of the written text, so a change to the fixtures or to
// the output shifts them. A missing field or a short array is reported at the closing bracket, a
// wrong type at the last character of the value (the null ends at column 178), and trailing text
// at its first character: the text is 1855 long, so the extra bracket is at 1856.
TEST(Descriptor, RefusesStoredTextWithoutRequiredValues) {
  const std::string written = write_descriptor(*fixture_descriptor());
  const json::Value object = *json::parse(written);
  std::vector<json::Value> values;
  for (const json::Member& m : object.members()) values.push_back(m.second);
  // Drops the file hashes, the last field, leaving 12 of the 13 values.
  values.pop_back();
  const std::pair<std::string, const char*> cases[] = {
      {edited(written, {"manifest"}, std::nullopt),
       "missing field `manifest` at line 1 column 885"},
      {edited(written, {"baseWeight"}, "null"),
       "invalid type: null, expected i32 at line 1 column 178"},
      {json::write(json::Value::array(values)),
       "invalid length 12, expected struct Descriptor with 13 elements at line 1 column 1429"},
      {written + "]", "trailing characters at line 1 column 1856"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<Descriptor> r = parse_descriptor(text);
    EXPECT_EQ(r.ok() ? "(read)" : r.error().message(), expected) << text;
  }
}

// The input is as long as kManifestLimit and holds nothing but opening brackets. Reading stops at
// the 129th, so the depth limit ends the descent long before the input does.
TEST(Descriptor, RefusesDeeplyNestedManifestWithoutCrashing) {
  const Result<Descriptor> r = descriptor(clip_from(clip_json()), std::string(kManifestLimit, '['));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace local_content::model

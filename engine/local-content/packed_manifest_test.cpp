/*
 * Tests the manifest checks by spoiling a good fixture. A table row lists edits to
 * packed-alpha.json and the message expected; run() applies the edits through apply(), and
 * outcome() turns parsing and checking into one text to compare. The tables follow the order in
 * which check_packed_manifest() works, so a row must leave the earlier checks satisfied or it
 * would report their message instead. The last two tests cover the input limits and the reading of
 * integers directly.
 */
#include "local-content/packed_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local-content/model_test_support.h"

namespace local_content::model {
namespace {

using testing::edited;
using testing::fixture;

// One change to the fixture. `replacement` is JSON text, so a string value carries its own quotes;
// none removes the member at `path`.
struct Edit {
  std::vector<std::string> path;
  std::optional<std::string> replacement;
};

// A row whose fault needs several members changed to reach its check lists them all in `edits`,
// applied in order.
struct ManifestCase {
  const char* what;
  std::vector<Edit> edits;
  const char* expected;  // null when the manifest passes
};

std::string apply(std::string json, const std::vector<Edit>& edits) {
  for (const Edit& e : edits) json = edited(json, e.path, e.replacement);
  return json;
}

// A parse failure and a failed check both come back as their message, so one comparison covers
// either stage.
std::string outcome(std::string_view bytes) {
  const Result<support::json::Value> manifest = parse_packed_manifest(bytes);
  if (!manifest.ok()) return manifest.error().message();
  const Result<void> checked = check_packed_manifest(*manifest);
  return checked.ok() ? "(passed)" : checked.error().message();
}

void run(const std::vector<ManifestCase>& cases) {
  const std::string base = fixture("packed-alpha.json");
  // Proves the untouched fixture good, so that a failure in a row comes from its edits. The
  // assertion leaves only run(), not the calling test.
  ASSERT_EQ(outcome(base), "(passed)");
  for (const ManifestCase& c : cases) {
    EXPECT_EQ(outcome(apply(base, c.edits)), c.expected ? c.expected : "(passed)") << c.what;
  }
}

TEST(PackedManifest, ChecksTimingFirst) {
  const char* invalid = "Invalid source timing";
  // The row with two faults shows the order: timing is reported although the schema is wrong as
  // well. Half a duration pair fails, while 5 over 2 passes.
  run({
      {"no timing", {{{"timing"}, std::nullopt}}, invalid},
      {"no timing and a wrong schema",
       {{{"timing"}, std::nullopt}, {{"schema"}, R"("other")"}},
       invalid},
      {"frame rate with a fraction", {{{"timing", "fpsNumerator"}, "24.0"}}, invalid},
      {"frame rate with an exponent", {{{"timing", "fpsNumerator"}, "2e1"}}, invalid},
      {"zero frame rate", {{{"timing", "fpsNumerator"}, "0"}}, invalid},
      {"negative denominator", {{{"timing", "fpsDenominator"}, "-1"}}, invalid},
      {"frame count as text", {{{"timing", "frameCount"}, R"("48")"}}, invalid},
      {"frame count beyond 64 bits", {{{"timing", "frameCount"}, "18446744073709551616"}}, invalid},
      {"null duration numerator", {{{"timing", "durationNumerator"}, "null"}}, invalid},
      {"half a duration pair", {{{"timing", "durationDenominator"}, "2"}}, invalid},
      {"full duration pair",
       {{{"timing", "durationNumerator"}, "5"}, {{"timing", "durationDenominator"}, "2"}},
       nullptr},
  });
}

TEST(PackedManifest, RefusesAnyOtherMediaContract) {
  const char* unsupported = "Unsupported media contract";
  // The rows for 2049, 0 and 512.0 change both sides alike, so the square test cannot be what
  // refuses them. The largest canvas fills its frame exactly: alpha starts at 2048, and 2048 +
  // 2048 = 4096, the encoded width.
  run({
      {"schema", {{{"schema"}, R"("wendu.packed-alpha.v2")"}}, unsupported},
      {"canvas 2049", {{{"canvas", "width"}, "2049"}, {{"canvas", "height"}, "2049"}}, unsupported},
      {"canvas 0", {{{"canvas", "width"}, "0"}, {{"canvas", "height"}, "0"}}, unsupported},
      {"canvas not square", {{{"canvas", "height"}, "256"}}, unsupported},
      {"canvas width with a fraction",
       {{{"canvas", "width"}, "512.0"}, {{"canvas", "height"}, "512.0"}},
       unsupported},
      {"codec in upper case", {{{"encoded", "codec"}, R"("H264")"}}, unsupported},
      {"pixel format", {{{"encoded", "pixelFormat"}, R"("yuv444p")"}}, unsupported},
      {"colour matrix", {{{"encoded", "colorMatrix"}, R"("bt601")"}}, unsupported},
      {"full range", {{{"encoded", "colorRange"}, R"("full")"}}, unsupported},
      {"alpha mode", {{{"alpha", "mode"}, R"("premultiplied")"}}, unsupported},
      {"shader output", {{{"alpha", "shaderOutput"}, R"("straight")"}}, unsupported},
      {"origin", {{{"regions", "coordinateOrigin"}, R"("bottom-left")"}}, unsupported},
      {"unit", {{{"regions", "unit"}, R"("points")"}}, unsupported},
      {"late start", {{{"timing", "startTimeSeconds"}, "0.5"}}, unsupported},
      {"no start", {{{"timing", "startTimeSeconds"}, std::nullopt}}, unsupported},
      {"start as text", {{{"timing", "startTimeSeconds"}, R"("0")"}}, unsupported},
      {"encoded frame too wide", {{{"encoded", "width"}, "4097"}}, unsupported},
      {"integer start", {{{"timing", "startTimeSeconds"}, "0"}}, nullptr},
      {"largest canvas",
       {{{"canvas", "width"}, "2048"},
        {{"canvas", "height"}, "2048"},
        {{"encoded", "width"}, "4096"},
        {{"encoded", "height"}, "2048"},
        {{"regions", "rgb", "width"}, "2048"},
        {{"regions", "rgb", "height"}, "2048"},
        {{"regions", "alpha", "x"}, "2048"},
        {{"regions", "alpha", "width"}, "2048"},
        {{"regions", "alpha", "height"}, "2048"}},
       nullptr},
  });
}

TEST(PackedManifest, PlacesRegionsInsideTheEncodedFrame) {
  const char* invalid = "Invalid packed regions";
  // A side of 512 in a frame 1024 wide leaves 512 as the last alpha offset; at 513 the region
  // would end at 1025. The largest offset plus 512 would wrap round to 511 and look as if it
  // fitted. The encoded width 1024.0 passes the media contract and fails only here, where it
  // counts as 0.
  run({
      {"encoded width with a fraction", {{{"encoded", "width"}, "1024.0"}}, invalid},
      {"alpha one pixel too far", {{{"regions", "alpha", "x"}, "513"}}, invalid},
      {"region narrower than the canvas", {{{"regions", "rgb", "width"}, "511"}}, invalid},
      {"no alpha region", {{{"regions", "alpha"}, std::nullopt}}, invalid},
      {"offset that wraps around 64 bits",
       {{{"regions", "alpha", "x"}, "18446744073709551615"}},
       invalid},
      {"rgb at its default place",
       {{{"regions", "rgb", "x"}, std::nullopt}, {{"regions", "rgb", "y"}, std::nullopt}},
       nullptr},
      {"overlapping regions", {{{"regions", "alpha", "x"}, "0"}}, nullptr},
  });
}

TEST(PackedManifest, KeepsContentBoundsInsideTheCanvas) {
  // A negative or fractional value is no manifest integer, so it is reported as missing rather
  // than invalid. The largest offset plus 2 would wrap to 1, inside the canvas.
  run({
      {"zero width", {{{"contentBounds", "width"}, "0"}}, "Invalid bounds"},
      {"negative x", {{{"contentBounds", "x"}, "-1"}}, "Missing bounds"},
      {"no y", {{{"contentBounds", "y"}, std::nullopt}}, "Missing bounds"},
      {"height with a fraction", {{{"contentBounds", "height"}, "500.0"}}, "Missing bounds"},
      {"one pixel beyond", {{{"contentBounds", "width"}, "497"}}, "Invalid bounds"},
      {"offset that wraps around 64 bits",
       {{{"contentBounds", "x"}, "18446744073709551615"}, {{"contentBounds", "width"}, "2"}},
       "Invalid bounds"},
      {"whole canvas", {{{"contentBounds"}, R"({"x":0,"y":0,"width":512,"height":512})"}}, nullptr},
  });
}

TEST(PackedManifest, KeepsAnchorInTheUnitSquare) {
  // Both ends of the range belong to it, and the corner row mixes 0 and 1.0 to show that both
  // spellings are read alike.
  run({
      {"above 1", {{{"anchor", "y"}, "1.01"}}, "Invalid anchor"},
      {"below 0", {{{"anchor", "x"}, "-0.5"}}, "Invalid anchor"},
      {"as text", {{{"anchor", "x"}, R"("0.5")"}}, "Invalid anchor"},
      {"no anchor", {{{"anchor"}, std::nullopt}}, "Invalid anchor"},
      {"corners", {{{"anchor"}, R"({"x":0,"y":1.0})"}}, nullptr},
  });
}

TEST(PackedManifest, ChecksFilesVideoPosterAndAudio) {
  // With both names gone, video and poster read as the same empty text. Null audio counts as none
  // at all, whereas an empty object is an audio entry that lacks its file.
  run({
      {"files as a list", {{{"files"}, "[]"}}, "Missing files"},
      {"no files", {{{"files"}, std::nullopt}}, "Missing files"},
      {"neither video nor poster",
       {{{"video"}, std::nullopt}, {{"poster"}, std::nullopt}},
       "Video and poster must be distinct files"},
      {"poster is the video",
       {{{"poster"}, R"("video.mp4")"}},
       "Video and poster must be distinct files"},
      {"empty audio", {{{"audio"}, "{}"}}, "Missing audio file"},
      {"audio file as a number", {{{"audio", "file"}, "5"}}, "Missing audio file"},
      {"audio is the poster", {{{"audio", "file"}, R"("poster.png")"}}, "Invalid audio attachment"},
      {"audio not among the files",
       {{{"audio", "file"}, R"("other.m4a")"}},
       "Invalid audio attachment"},
      {"null audio", {{{"audio"}, "null"}}, nullptr},
      {"no audio", {{{"audio"}, std::nullopt}}, nullptr},
  });
}

TEST(PackedManifest, RefusesOversizedOrDeepInputWithoutParsingIt) {
  std::string exact = fixture("packed-alpha.json");
  // Spaces after the value are valid JSON, so this input is exactly as long as allowed and still
  // parses.
  exact.resize(kManifestLimit, ' ');
  EXPECT_EQ(outcome(exact), "(passed)");
  // One byte more: the message shows that the length was tested before the brackets reached the
  // parser.
  EXPECT_EQ(outcome(std::string(kManifestLimit + 1, '[')), "Manifest exceeds limit");
  // At the limit the size test passes, so the parser itself has to refuse the unclosed nesting
  // with an error.
  const Result<support::json::Value> deep = parse_packed_manifest(std::string(kManifestLimit, '['));
  ASSERT_FALSE(deep.ok());
}

TEST(ManifestInteger, AcceptsOnlyPlainNonNegative64BitIntegers) {
  // "-0" equals zero in value but is refused for its sign, and "1e2" for its exponent though it is
  // a whole number.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {R"("7")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const support::json::Value value = *support::json::parse(text);
    EXPECT_EQ(manifest_integer(&value), expected) << text;
  }
  EXPECT_EQ(manifest_integer(nullptr), std::nullopt);
}

}  // namespace
}  // namespace local_content::model

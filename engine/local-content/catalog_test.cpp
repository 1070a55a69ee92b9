/*
 * Checks parse_catalog() and write_catalog() from outside, by feeding manifest text and comparing
 * the returned values, the written bytes or the exact error message. Refusals and tolerances are
 * tables of single edits: a valid manifest goes through edited(), which replaces, adds or removes
 * one JSON value, and failure_of() reduces the outcome to one string. Rule checks start from the
 * "catalog.json" fixture, while checks that quote a line and column start from minimal_manifest(),
 * whose exact text is visible here. Changing a byte of that text, or the wording of a message,
 * therefore moves expectations in several tests.
 */
#include "local-content/catalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local-content/model_test_support.h"

namespace local_content::model {
namespace {

using testing::edited;
using testing::fixture;

// Digests must be 64 lower-case hexadecimal characters. Each constant repeats a different digit,
// so a writer that swaps the manifest's digest with a file's is noticed.
const std::string kDigest1(64, '1');
const std::string kDigest2(64, '2');
const std::string kDigest3(64, '3');

// Success becomes "(parsed)", so that one string comparison covers acceptance and refusal, and an
// unexpected failure prints its message.
std::string failure_of(std::string_view bytes) {
  const Result<Catalog> r = parse_catalog(bytes);
  return r.ok() ? "(parsed)" : r.error().message();
}

// The smallest manifest that parses: the optional policy, weight, play limit, sound and routes are
// left out. Two files are needed because a clip with one is refused, and both poses are "sit"
// because a loop must end where it starts. The text is a single line of 509 bytes, which the
// column numbers expected below rely on.
std::string minimal_manifest() {
  return R"({"schema":"kelbo.desktop.catalog.v1","fixtureId":"c","revision":"r","figureId":1,)"
         R"("initialPose":"sit","clips":[{"videoId":"v","cutoutVariantId":"l","startPose":"sit",)"
         R"("endPose":"sit","kind":"loop","manifest":"m.json","manifestSha256":")" +
         kDigest1 + R"(","files":[{"path":"a","bytes":1,"sha256":")" + kDigest2 +
         R"("},{"path":"b","bytes":2,"sha256":")" + kDigest3 + R"("}]}]})";
}

TEST(CatalogManifest, ReadsOptionalKeysAsTheirDefaults) {
  const Result<Catalog> r = parse_catalog(fixture("catalog.json"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Catalog& catalog = *r;
  EXPECT_EQ(catalog.catalog_id, "home-sit");
  EXPECT_EQ(catalog.figure_id, 42u);
  EXPECT_FALSE(catalog.home_audio_policy.has_value());
  EXPECT_TRUE(catalog.test_routes.empty());
  ASSERT_EQ(catalog.clips.size(), 2u);
  const Clip& plain = catalog.clips[0];
  EXPECT_EQ(plain.base_weight, 60);
  EXPECT_EQ(plain.max_consecutive_plays, 0);
  // An absent sound must equal a default-constructed one, not merely have no segments.
  EXPECT_EQ(plain.sound, companion_core::sound::Sound{});
  const Clip& barking = catalog.clips[1];
  EXPECT_EQ(barking.base_weight, 20);
  // Compared without tolerance: the decimal text has to become exactly the double that the literal
  // 1e-7 denotes.
  EXPECT_EQ(barking.sound.segments.at(0).end_time_second, 1e-7);
  EXPECT_EQ(barking.files.at(2).path, "clips/sit-bark/bark.m4a");
}

TEST(CatalogManifest, ReadsEitherIdKeyUnderEitherSchema) {
  const Result<Catalog> fixture_schema = parse_catalog(fixture("fixture-catalog.json"));
  ASSERT_TRUE(fixture_schema.ok()) << fixture_schema.error().message();
  EXPECT_EQ(fixture_schema->catalog_id, "fixture-sit");
  // The largest 64-bit unsigned value. A reader that went through a double would round it to 2^64,
  // so this shows that integers stay integers.
  EXPECT_EQ(fixture_schema->figure_id, 18446744073709551615u);
  EXPECT_EQ(fixture_schema->home_audio_policy,
            (companion_core::sound::AudioPolicy{2, 3, 1, 4, 8, 2}));
  ASSERT_EQ(fixture_schema->test_routes.size(), 2u);
  EXPECT_EQ(fixture_schema->test_routes[1].id, "unicode \xc3\xa9\n");
  // The doubled slash and the "." segment pass the path check and come back as written. Code that
  // compares paths has to allow for such spellings, since the reader does not normalize them.
  EXPECT_EQ(fixture_schema->clips.at(0).manifest, "clips//transition/./manifest.json");

  // The inner edit removes "fixtureId" before the outer one adds "catalogId", because a manifest
  // with both keys is refused as having a duplicate field.
  const std::string fixture_with_catalog_id =
      edited(edited(fixture("fixture-catalog.json"), {"fixtureId"}, std::nullopt), {"catalogId"},
             R"("x")");
  EXPECT_EQ(failure_of(fixture_with_catalog_id), "(parsed)");
  const Result<Catalog> catalog_with_fixture_id = parse_catalog(minimal_manifest());
  ASSERT_TRUE(catalog_with_fixture_id.ok()) << catalog_with_fixture_id.error().message();
  EXPECT_EQ(catalog_with_fixture_id->catalog_id, "c");
}

// The input names its id "fixtureId" and omits the optional keys, yet the output says "catalogId"
// and spells out each default, such as a null policy and a weight of 60. The bytes thus depend on
// the catalog's values and not on how the source manifest happened to be worded.
TEST(CatalogWriter, WritesEveryKeyInFieldOrder) {
  const Result<Catalog> catalog = parse_catalog(minimal_manifest());
  ASSERT_TRUE(catalog.ok()) << catalog.error().message();
  EXPECT_EQ(write_catalog(*catalog),
            R"({"homeAudioPolicy":null,"schema":"kelbo.desktop.catalog.v1","catalogId":"c",)"
            R"("revision":"r","figureId":1,"initialPose":"sit","clips":[{"videoId":"v",)"
            R"("cutoutVariantId":"l","startPose":"sit","endPose":"sit","kind":"loop",)"
            R"("baseWeight":60,"maxConsecutivePlays":0,)"
            R"("sound":{"has_sound":null,"event_kind":"","segments":[]},"manifest":"m.json",)"
            R"("manifestSha256":")" +
                kDigest1 + R"(","files":[{"path":"a","bytes":1,"sha256":")" + kDigest2 +
                R"("},{"path":"b","bytes":2,"sha256":")" + kDigest3 + R"("}]}],"testRoutes":[]})");
}

// Catalog ids are digests of the written bytes, so writing what was read back
// must give the same bytes again.
TEST(CatalogWriter, WriteParseWriteIsByteStable) {
  for (const char* name : {"catalog.json", "fixture-catalog.json"}) {
    const Result<Catalog> read = parse_catalog(fixture(name));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error().message();
    // The reference is the first written text, not the fixture, which may differ from it in
    // spacing, omitted defaults or the name of the id key.
    const std::string written = write_catalog(*read);
    const Result<Catalog> reread = parse_catalog(written);
    ASSERT_TRUE(reread.ok()) << name << ": " << reread.error().message();
    EXPECT_EQ(*reread, *read) << name;
    EXPECT_EQ(write_catalog(*reread), written) << name;
  }
  // The loop above would still pass if the writer printed 2.0 as 2, since both writings would
  // agree. The spelling of numbers is part of the digested bytes, so it is pinned here: a whole
  // number keeps its ".0" and the exponent is written as e-7.
  const std::string written = write_catalog(*parse_catalog(fixture("catalog.json")));
  EXPECT_NE(written.find(R"("segments":[{"start_time_second":0.1,"end_time_second":1e-7},)"
                         R"({"start_time_second":2.0,"end_time_second":2.5}])"),
            std::string::npos)
      << written;
}

// One edit of a manifest and its outcome. The path lists object keys and decimal array indexes
// from the root; the replacement is raw JSON text, so strings carry their own quotes, and nullopt
// removes the value.
struct CatalogCase {
  const char* what;
  std::vector<std::string> path;
  std::optional<std::string> replacement;
  const char* expected;
};

// Each case breaks one rule in a manifest that otherwise parses, so the message can be traced to
// that rule.
TEST(CatalogManifest, RefusesRuleBreakingManifestsWithTheirTexts) {
  // Exactly 64 characters with only the last in upper case: the length is right, so nothing but
  // the letter's case can cause the refusal.
  const std::string upper = R"(")" + std::string(63, 'a') + R"(A")";
  // Several rows sit right beside a limit. Digests of 63 and 65 characters surround the valid 64,
  // and 9223372036854775808 is 2^63, one above the largest file size. That number still fits the
  // unsigned field, so the JSON reader takes it and the catalog rule has to refuse it.
  const CatalogCase cases[] = {
      {"schema case", {"schema"}, R"("Kelbo.desktop.catalog.v1")", "Unsupported catalog"},
      {"no clips", {"clips"}, "[]", "Unsupported catalog"},
      {"empty initial pose", {"initialPose"}, R"("")", "Unsupported catalog"},
      {"unsafe manifest", {"clips", "0", "manifest"}, R"("../m.json")", "Unsafe relative path"},
      {"absolute manifest", {"clips", "0", "manifest"}, R"("/m.json")", "Unsafe relative path"},
      {"upper-case digest", {"clips", "0", "manifestSha256"}, upper, "Invalid SHA-256"},
      {"short digest",
       {"clips", "0", "manifestSha256"},
       R"(")" + std::string(63, 'a') + R"(")",
       "Invalid SHA-256"},
      {"long digest",
       {"clips", "0", "manifestSha256"},
       R"(")" + std::string(65, 'a') + R"(")",
       "Invalid SHA-256"},
      {"repeated video id",
       {"clips", "1", "videoId"},
       R"("sit-idle")",
       "Invalid clip identity or pose"},
      {"empty video id", {"clips", "0", "videoId"}, R"("")", "Invalid clip identity or pose"},
      {"empty cutout", {"clips", "0", "cutoutVariantId"}, R"("")", "Invalid clip identity or pose"},
      {"empty start", {"clips", "0", "startPose"}, R"("")", "Invalid clip identity or pose"},
      {"empty end", {"clips", "0", "endPose"}, R"("")", "Invalid clip identity or pose"},
      {"kind case", {"clips", "0", "kind"}, R"("Loop")", "Invalid clip identity or pose"},
      {"other kind", {"clips", "0", "kind"}, R"("loops")", "Invalid clip identity or pose"},
      {"loop between poses",
       {"clips", "0", "endPose"},
       R"("stand")",
       "Invalid clip identity or pose"},
      {"one file", {"clips", "0", "files", "1"}, std::nullopt, "Invalid clip identity or pose"},
      {"unsafe file path",
       {"clips", "0", "files", "0", "path"},
       R"("a/../b")",
       "Unsafe relative path"},
      {"file path with colon",
       {"clips", "0", "files", "0", "path"},
       R"("c:v.mp4")",
       "Unsafe relative path"},
      {"upper-case file digest", {"clips", "0", "files", "1", "sha256"}, upper, "Invalid SHA-256"},
      {"empty file", {"clips", "0", "files", "0", "bytes"}, "0", "Invalid resource file"},
      {"file above 2^63-1",
       {"clips", "0", "files", "0", "bytes"},
       "9223372036854775808",
       "Invalid resource file"},
      {"path repeated in a clip",
       {"clips", "1", "files", "2", "path"},
       R"("clips/sit-bark/video.mp4")",
       "Invalid resource file"},
  };
  const std::string base = fixture("catalog.json");
  for (const CatalogCase& c : cases) {
    EXPECT_EQ(failure_of(edited(base, c.path, c.replacement)), c.expected) << c.what;
  }
}

// The clip breaks two rules at once, an empty video id and a malformed digest. Only the first
// failure is reported, so the message shows which check runs first.
TEST(CatalogManifest, ChecksManifestDigestBeforeIdentity) {
  const std::string base = fixture("catalog.json");
  const std::string both = edited(edited(base, {"clips", "0", "videoId"}, R"("")"),
                                  {"clips", "0", "manifestSha256"}, R"("x")");
  EXPECT_EQ(failure_of(both), "Invalid SHA-256");
}

// The counterpart of the refusals: a transition may keep its pose, the initial pose need not occur
// in a clip, and a path may recur in another clip though not within one. Tightening any of these
// would reject manifests that are accepted today. The expected text is nullptr because the loop
// compares with "(parsed)" and does not read it.
TEST(CatalogManifest, AcceptsWhatTheRulesLeaveOpen) {
  const CatalogCase cases[] = {
      {"transition to the same pose", {"clips", "0", "kind"}, R"("transition")", nullptr},
      {"initial pose of no clip", {"initialPose"}, R"("nowhere")", nullptr},
      {"largest file", {"clips", "0", "files", "0", "bytes"}, "9223372036854775807", nullptr},
      {"same path in two clips",
       {"clips", "1", "files", "0", "path"},
       R"("clips/sit-idle/video.mp4")",
       nullptr},
      {"unknown key", {"clips", "0", "comment"}, R"({"any":[1,2]})", nullptr},
      {"explicit null policy", {"homeAudioPolicy"}, "null", nullptr},
  };
  const std::string base = fixture("catalog.json");
  for (const CatalogCase& c : cases) {
    EXPECT_EQ(failure_of(edited(base, c.path, c.replacement)), "(parsed)") << c.what;
  }
}

// The JSON reader's own texts pass through unchanged, position included.
TEST(CatalogManifest, PassesReaderErrorsOnWithTheirTexts) {
  const std::string base = minimal_manifest();
  // Errors in a value are placed at its last character: the first file's size stands at column
  // 329, so "-1" ends at 330 and "1.5" at 331. Added keys go before the closing brace of their
  // object: the clip's last member ends at column 506, the comma and "baseWeight" with its colon
  // take 14 columns, and null ends at 524. A missing field is reported at the closing brace, which
  // moves from 509 to 494 when the 15 bytes of the revision member go.
  const CatalogCase cases[] = {
      {"negative size",
       {"clips", "0", "files", "0", "bytes"},
       "-1",
       "invalid value: integer `-1`, expected u64 at line 1 column 330"},
      {"fractional size",
       {"clips", "0", "files", "0", "bytes"},
       "1.5",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 331"},
      {"figure beyond 64 bits",
       {"figureId"},
       "18446744073709551616",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 99"},
      {"weight beyond 32 bits",
       {"clips", "0", "baseWeight"},
       "2147483648",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 530"},
      {"null weight",
       {"clips", "0", "baseWeight"},
       "null",
       "invalid type: null, expected i32 at line 1 column 524"},
      {"null routes",
       {"testRoutes"},
       "null",
       "invalid type: null, expected a sequence at line 1 column 526"},
      {"null event kind",
       {"clips", "0", "sound"},
       R"({"event_kind":null})",
       "invalid type: null, expected a string at line 1 column 533"},
      {"both id keys", {"catalogId"}, R"("d")", "duplicate field `catalogId` at line 1 column 524"},
      {"no revision", {"revision"}, std::nullopt, "missing field `revision` at line 1 column 494"},
      {"clip that is no record",
       {"clips", "0"},
       "5",
       "invalid type: integer `5`, expected struct Clip at line 1 column 111"},
      {"short file record",
       {"clips", "0", "files", "0"},
       R"(["a",1])",
       "invalid length 2, expected struct FileRecord with 3 elements at line 1 column 315"},
      {"short route",
       {"testRoutes"},
       R"([["r","p",[]]])",
       "invalid length 3, expected struct Route with 4 elements at line 1 column 535"},
      {"policy without a key",
       {"homeAudioPolicy"},
       R"({"min_loops":1})",
       "missing field `cooldown_clips` at line 1 column 542"},
  };
  for (const CatalogCase& c : cases) {
    EXPECT_EQ(failure_of(edited(base, c.path, c.replacement)), c.expected) << c.what;
  }
}

// In array form the values stand in field order without keys. Forms may be mixed record by record:
// here the catalog, clip and route are arrays while the files and the sound are objects.
TEST(CatalogManifest, ReadsTheArrayFormWithTrailingDefaults) {
  const std::string file = R"({"path":"a","bytes":1,"sha256":")" + kDigest2 + R"("})";
  const std::string clip = R"(["v","l","p","p","loop",60,0,{},"m.json",")" + kDigest1 + R"(",[)" +
                           file + "," + edited(file, {"path"}, R"("b")") + "]]";
  // The first six of the eight catalog values, with the array left open so that each check can add
  // its own ending. Closed at once it lacks the required clips; with clips added it parses, since
  // only the trailing routes have a default.
  const std::string head = R"([null,"wendu.desktop.fixture.v1","c","r",1,"p")";
  const Result<Catalog> full = parse_catalog(head + ",[" + clip + R"(],[["r","p",["v"],true]]])");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->test_routes.at(0).video_ids, std::vector<std::string>{"v"});
  const Result<Catalog> without_routes = parse_catalog(head + ",[" + clip + "]]");
  ASSERT_TRUE(without_routes.ok()) << without_routes.error().message();
  EXPECT_TRUE(without_routes->test_routes.empty());
  EXPECT_EQ(failure_of(head + "]"),
            "invalid length 6, expected struct Catalog with 8 elements at line 1 column 47");
  // Six values, the clips, an empty route list and the 5 make nine. The error gives that full
  // count and the column of the closing bracket.
  EXPECT_EQ(failure_of(head + ",[" + clip + "],[],5]"),
            "invalid length 9, expected fewer elements in array at line 1 column 363");
}

// The manifest ends at column 509, so an "x" after one space stands at 511 and a brace directly
// behind it at 510.
TEST(CatalogManifest, RefusesTrailingDataAndDeepNesting) {
  EXPECT_EQ(failure_of(minimal_manifest() + " x"), "trailing characters at line 1 column 511");
  EXPECT_EQ(failure_of(minimal_manifest() + "{}"), "trailing characters at line 1 column 510");
  // Exactly at the size limit, so the length check lets it through and the nesting limit has to
  // stop it: 128 open arrays are allowed and the 129th bracket fails.
  EXPECT_EQ(failure_of(std::string(kCatalogLimit, '[')),
            "recursion limit exceeded at line 1 column 129");
}

// Builds `count` valid clips that differ only in their video id, which must be unique in a
// catalog. They may share the manifest path and file paths because repeated paths are refused only
// within one clip. A clip takes about 400 bytes, so even 4097 of them stay near 1.6 MB and the
// count limit is reached before the size limit.
std::string with_clips(size_t count) {
  std::string clips;
  for (size_t i = 0; i < count; ++i) {
    if (i) clips += ',';
    clips += R"({"videoId":"v)" + std::to_string(i) +
             R"(","cutoutVariantId":"l","startPose":"p","endPose":"p","kind":"loop",)"
             R"("manifest":"m.json","manifestSha256":")" +
             kDigest1 + R"(","files":[{"path":"a","bytes":1,"sha256":")" + kDigest2 +
             R"("},{"path":"b","bytes":1,"sha256":")" + kDigest2 + R"("}]})";
  }
  return R"({"schema":"wendu.desktop.fixture.v1","catalogId":"c","revision":"r","figureId":1,)"
         R"("initialPose":"p","clips":[)" +
         clips + "]}";
}

// The counts are written out rather than taken from kMaxClips, so that changing the constant makes
// this test fail.
TEST(CatalogManifest, AcceptsUpTo4096Clips) {
  EXPECT_EQ(failure_of(with_clips(4096)), "(parsed)");
  EXPECT_EQ(failure_of(with_clips(4097)), "Unsupported catalog");
}

TEST(CatalogManifest, RefusesOversizedInputBeforeParsing) {
  std::string exact = fixture("catalog.json");
  // Padding with spaces reaches the limit exactly while the JSON stays valid, since whitespace may
  // follow the document. The limit itself is thus still accepted.
  exact.resize(kCatalogLimit, ' ');
  EXPECT_EQ(failure_of(exact), "(parsed)");
  // The text is not JSON either, so getting the size message proves that the length is tested
  // before the parser sees a byte.
  EXPECT_EQ(failure_of(std::string(kCatalogLimit + 1, 'x')), "Catalog exceeds 8 MiB");
}

}  // namespace
}  // namespace local_content::model

/*
 * Tests how a clip's packed-alpha manifest is decoded, turned into the list of files to fetch, and
 * given a free local name. Nearly every case starts from one valid JSON document, which a callback
 * edits before it is decoded, so a failure points at that edit. Faults of JSON shape are expected
 * to surface as DecodingError from decoding. Broken content rules surface later, as APIError from
 * downloads(), which refused() turns into a yes or no.
 */
#include "content/companion_resource_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine-bridge-core/api_error.h"

namespace content {
namespace {

using engine_bridge::APIError;
using platform::json::decode;
using platform::json::DecodingError;
using platform::json::Json;
using Manifest = CompanionResourceManifest;

// Meets the digest rule of 64 lower-case hex characters. No test hashes content, so one value
// serves every file.
const std::string kDigest(64, 'a');
// Carries a query and a fragment, so a folder derived without dropping them would give a wrong
// address for the audio file.
constexpr const char* kManifestURL = "https://cdn.test/clips/7/manifest.json?sig=1#top";
// Host and folder differ from the manifest's, so a video address built from the manifest's folder
// could not pass for the given one. The query must come through unchanged.
constexpr const char* kVideoURL = "https://media.test/v/7.mp4?token=x";
constexpr const char* kPosterURL = "https://media.test/p/7.png";

// The smallest valid document with all three named files, plus "canvas", a key the decoder must
// ignore.
Json manifestJson() {
  return {{"schema", "wendu.packed-alpha.v1"},
          {"video", "video.mp4"},
          {"poster", "poster.png"},
          {"audio", {{"file", "bark.m4a"}}},
          {"canvas", {{"width", 256}}},
          {"files",
           {{"video.mp4", {{"bytes", 100}, {"sha256", kDigest}}},
            {"poster.png", {{"bytes", 20}, {"sha256", kDigest}}},
            {"bark.m4a", {{"bytes", 5}, {"sha256", kDigest}}}}}};
}

// Applies `change` to the raw JSON, not to the decoded value, so an edit that breaks the shape
// makes this throw DecodingError. An empty function tests false and leaves the document as it is.
Manifest manifest(const std::function<void(Json&)>& change = {}) {
  Json json = manifestJson();
  if (change) change(json);
  return decode<Manifest>(json);
}

// True when downloads() throws APIError; any other exception type passes through and fails the
// calling test.
bool refused(const Manifest& m, const char* manifestURL = kManifestURL,
             const char* videoURL = kVideoURL, const char* posterURL = kPosterURL) {
  try {
    m.downloads(manifestURL, videoURL, posterURL);
    return false;
  } catch (const APIError& error) {
    // A wrong kind is recorded as a test failure here, yet the function still returns true, so the
    // caller's own expectation does not report it a second time.
    EXPECT_EQ(error, APIError(APIError::Kind::invalidResponse));
    return true;
  }
}

// The order comes from the names, not the document: "bark.m4a" is written last in the JSON but
// must come first. Only the audio gets a built address, the manifest's with
// "manifest.json?sig=1#top" replaced by its name.
TEST(CompanionResourceManifest, ListsFilesByNameFromTheirAddresses) {
  const auto list = manifest().downloads(kManifestURL, kVideoURL, kPosterURL);
  // Stops the test on a wrong count, since the lines below index the list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Manifest::Download{"bark.m4a", "https://cdn.test/clips/7/bark.m4a",
                                         Manifest::File{5, kDigest}}));
  EXPECT_EQ(list[1], (Manifest::Download{"poster.png", kPosterURL, {20, kDigest}}));
  EXPECT_EQ(list[2], (Manifest::Download{"video.mp4", kVideoURL, {100, kDigest}}));
}

TEST(CompanionResourceManifest, OtherFilesComeFromTheManifestsFolderEncodedAsOneComponent) {
  struct Case {
    const char* manifestURL;
    const char* name;
    const char* url;
  };
  // The last path component goes even when a slash follows it, so "/a/" gives "/x.bin" and not
  // "/a/x.bin". Slashes inside a query do not count, and an address without a path gains its
  // slash. In names, encoding works byte by byte with upper-case hex: "%" becomes %25, and the two
  // bytes of "é" become %C3%A9.
  const Case cases[] = {
      {"https://cdn.test/a/b/manifest.json?q=1#f", "extra.bin", "https://cdn.test/a/b/extra.bin"},
      {"https://cdn.test:8443/a/", "x.bin", "https://cdn.test:8443/x.bin"},
      {"https://cdn.test/manifest.json", "x.bin", "https://cdn.test/x.bin"},
      {"https://cdn.test", "x.bin", "https://cdn.test/x.bin"},
      {"https://cdn.test/m?x=/y/z", "x.bin", "https://cdn.test/x.bin"},
      {"https://[::1]:9/d/m.json", "x.bin", "https://[::1]:9/d/x.bin"},
      {"https://cdn.test/d/m", "a b%c?d#e", "https://cdn.test/d/a%20b%25c%3Fd%23e"},
      {"https://cdn.test/d/m", "keep-._~!$&'()*+,;=@", "https://cdn.test/d/keep-._~!$&'()*+,;=@"},
      {"https://cdn.test/d/m", "\xc3\xa9t\xc3\xa9", "https://cdn.test/d/%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    const auto m = manifest([&](Json& json) {
      // Without the audio entry "bark.m4a" is still listed and becomes an ordinary file, so the
      // list holds four entries and the added one is looked up by name.
      json.erase("audio");
      json["files"][c.name] = {{"bytes", 1}, {"sha256", kDigest}};
    });
    const auto list = m.downloads(c.manifestURL, kVideoURL, kPosterURL);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.name == c.name; });
    // Must stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(found, list.end()) << c.name;
    EXPECT_EQ(found->url, c.url) << c.manifestURL << " " << c.name;
  }
}

// Byte order puts upper case (0x41) before lower case (0x61), and "b" before "bark.m4a" because a
// prefix sorts first. The last two names tell byte order from UTF-16 order: EF BD 81 sorts before
// F0 9F 90 B6, while in UTF-16 the second starts with the surrogate D83D, which is below FF41.
TEST(CompanionResourceManifest, NamesAreOrderedByTheirBytes) {
  const auto m = manifest([](Json& json) {
    for (const char* name : {"b", "B", "a", "A", "\xf0\x9f\x90\xb6", "\xef\xbd\x81"}) {
      json["files"][name] = {{"bytes", 1}, {"sha256", kDigest}};
    }
  });
  std::vector<std::string> names;
  for (const auto& d : m.downloads(kManifestURL, kVideoURL, kPosterURL)) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a", "b", "bark.m4a", "poster.png",
                                             "video.mp4", "\xef\xbd\x81", "\xf0\x9f\x90\xb6"}));
}

// Each case breaks one rule and leaves the others satisfied, so that rule alone must cause the
// refusal.
TEST(CompanionResourceManifest, RefusesEveryBrokenRuleWithTheSameError) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // The default record is valid, so a case that passes only a name tests only the name. The
  // returned lambda captures by copy because it outlives the arguments.
  auto addFile = [](std::string name,
                    Json file = {{"bytes", 1}, {"sha256", std::string(64, 'a')}}) {
    return [name, file](Json& json) { json["files"][name] = file; };
  };
  // The NUL name is built with an explicit length, as a plain literal would end at "a". The "not
  // hex" digest has 63 valid characters and a "g", so its length is right and only the character
  // check can refuse it. Where the audio is the video or poster, the file is listed, which leaves
  // the clash as the only fault.
  const Case cases[] = {
      {"another schema", [](Json& j) { j["schema"] = "wendu.packed-alpha.v2"; }},
      {"video is the poster", [](Json& j) { j["poster"] = "video.mp4"; }},
      {"video not listed", [](Json& j) { j["files"].erase("video.mp4"); }},
      {"poster not listed", [](Json& j) { j["files"].erase("poster.png"); }},
      {"audio not listed", [](Json& j) { j["files"].erase("bark.m4a"); }},
      {"audio is the video", [](Json& j) { j["audio"]["file"] = "video.mp4"; }},
      {"audio is the poster", [](Json& j) { j["audio"]["file"] = "poster.png"; }},
      {"slash", addFile("a/b")},
      {"backslash", addFile("a\\b")},
      {"colon", addFile("c:x")},
      {"dot", addFile(".")},
      {"dot dot", addFile("..")},
      {"empty name", addFile("")},
      {"NUL", addFile(std::string("a\0b", 3))},
      {"control character", addFile("a\nb")},
      {"delete character", addFile("a\x7f")},
      {"zero bytes", addFile("z", {{"bytes", 0}, {"sha256", std::string(64, 'a')}})},
      {"negative bytes", addFile("z", {{"bytes", -5}, {"sha256", std::string(64, 'a')}})},
      {"upper-case digest", addFile("z", {{"bytes", 1}, {"sha256", std::string(64, 'A')}})},
      {"63 characters", addFile("z", {{"bytes", 1}, {"sha256", std::string(63, 'a')}})},
      {"65 characters", addFile("z", {{"bytes", 1}, {"sha256", std::string(65, 'a')}})},
      {"not hex", addFile("z", {{"bytes", 1}, {"sha256", std::string(63, 'a') + "g"}})},
      {"video's own digest", [](Json& j) { j["files"]["video.mp4"]["sha256"] = "ab"; }},
  };
  // The unedited manifest must pass first; otherwise a fault common to all cases could make every
  // refusal below look right.
  EXPECT_FALSE(refused(manifest()));
  for (const auto& c : cases) EXPECT_TRUE(refused(manifest(c.change))) << c.name;
}

TEST(CompanionResourceManifest, RefusesAddressesThatAreNotPlainHTTPS) {
  // Some entries sit close to a valid address: an upper-case scheme, an empty user name before
  // "@", a port that is not all digits, an unclosed IPv6 bracket, and a port without a host.
  const char* bad[] = {
      "http://cdn.test/m.json",
      "HTTPS://cdn.test/m.json",
      "https:cdn.test/m.json",
      "https:///m.json",
      "https://user@cdn.test/m",
      "https://u:p@cdn.test/m",
      "https://@cdn.test/m",
      "https://cdn.test:80x/m",
      "https://cdn.test/a b",
      "https://cdn.test/\x01",
      "https://[::1/m",
      "ftp://cdn.test/m",
      "",
      "https://:443/m",
  };
  // Each address is tried in all three positions with the other two valid, so a check missing for
  // just one of them shows up.
  for (const char* url : bad) {
    EXPECT_TRUE(refused(manifest(), url, kVideoURL, kPosterURL)) << "manifest " << url;
    EXPECT_TRUE(refused(manifest(), kManifestURL, url, kPosterURL)) << "video " << url;
    EXPECT_TRUE(refused(manifest(), kManifestURL, kVideoURL, url)) << "poster " << url;
  }
}

TEST(CompanionResourceManifest, DecodingNeedsEveryRequiredKeyAndDefaultsNothing) {
  // An absent key and an explicit null both mean no audio. An empty audio object, in the table
  // below, is an error because its "file" is required.
  EXPECT_EQ(manifest([](Json& j) { j.erase("audio"); }).audio, std::nullopt);
  EXPECT_EQ(manifest([](Json& j) { j["audio"] = nullptr; }).audio, std::nullopt);
  // Null does not satisfy a required key, and 100.0 is refused as a size although its value is
  // whole: the JSON number must be an integer.
  const std::function<void(Json&)> broken[] = {
      [](Json& j) { j.erase("schema"); },
      [](Json& j) { j.erase("video"); },
      [](Json& j) { j["poster"] = nullptr; },
      [](Json& j) { j.erase("files"); },
      [](Json& j) { j["files"] = Json::array(); },
      [](Json& j) { j["audio"] = Json::object(); },
      [](Json& j) { j["files"]["video.mp4"].erase("bytes"); },
      [](Json& j) { j["files"]["video.mp4"]["bytes"] = 100.0; },
      [](Json& j) { j["files"]["video.mp4"]["sha256"] = 1; },
  };
  // Edits the JSON here instead of going through manifest(), so the broken document can be printed
  // when the expectation fails.
  for (const auto& change : broken) {
    Json json = manifestJson();
    change(json);
    EXPECT_THROW(decode<Manifest>(json), DecodingError) << json;
  }
}

// Underscores are added only while the name is taken: listing just "_manifest.json" leaves
// "manifest.json" free, while listing both leads to "__manifest.json".
TEST(CompanionResourceManifest, LocalManifestNameAvoidsEveryListedFile) {
  struct Case {
    std::vector<std::string> listed;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "manifest.json"},
      {{"_manifest.json"}, "manifest.json"},
      {{"manifest.json"}, "_manifest.json"},
      {{"manifest.json", "_manifest.json"}, "__manifest.json"},
      {{"manifest.json", "_manifest.json", "__manifest.json"}, "___manifest.json"},
  };
  for (const auto& c : cases) {
    const auto m = manifest([&](Json& json) {
      for (const auto& name : c.listed) json["files"][name] = {{"bytes", 1}, {"sha256", kDigest}};
    });
    EXPECT_EQ(m.localManifestName(), c.expected);
  }
}

}  // namespace
}  // namespace content

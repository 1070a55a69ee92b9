#include "platform/update/feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/update/signing.h"

namespace platform::update {
namespace {

const KeyPair& publisher() {
  static const KeyPair keys = generateKeyPair();
  return keys;
}

std::string item(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","displayVersion":"v)" + version + "\"" + extra + "}";
}

std::string document(const std::vector<std::string>& items) {
  std::string text = R"({"items":[)";
  for (size_t index = 0; index < items.size(); ++index) text += (index ? "," : "") + items[index];
  return text + "]}";
}

const std::string kArchive = R"(,"url":"https://h/a.tar.xz","length":7,"signature":")" +
                             base64Encode(std::string(64, 's')) + "\"";

struct FeedCase {
  const char* name;
  std::string feed;
  int64_t code;  // 0: accepted
};

TEST(Feed, RefusesWhatIsTooLargeUnsignedOrMalformed) {
  const KeyPair stranger = generateKeyPair();
  const std::string good = document({item("101", kArchive)});
  std::string tampered = signedFeed(good, publisher().privateKey);
  tampered.back() = ' ';
  const std::string huge =
      signedFeed(good + std::string(kMaxFeedBytes, ' '), publisher().privateKey);
  const FeedCase cases[] = {
      {"signed", signedFeed(good, publisher().privateKey), 0},
      {"exactly at the limit",
       signedFeed(good + std::string(kMaxFeedBytes - good.size() - 89, ' '),
                  publisher().privateKey),
       0},
      {"over 1 MiB although signed", huge, kValidation},
      {"no signature line", good, kValidation},
      {"another key's signature", signedFeed(good, stranger.privateKey), kSignature},
      {"a changed byte", tampered, kSignature},
      {"signature not base64", "!!!!\n" + good, kSignature},
      {"not JSON", signedFeed("{\"items\":[", publisher().privateKey), kValidation},
      {"trailing comma", signedFeed(R"({"items":[],})", publisher().privateKey), kValidation},
      {"items not an array", signedFeed(R"({"items":{}})", publisher().privateKey), kValidation},
      {"length as text",
       signedFeed(document({item("101", R"(,"url":"https://h/a","length":"7","signature":"")")}),
                  publisher().privateKey),
       kValidation},
      {"url without signature",
       signedFeed(document({item("101", R"(,"url":"https://h/a","length":7)")}),
                  publisher().privateKey),
       kValidation},
      {"version with a letter", signedFeed(document({item("10a")}), publisher().privateKey),
       kValidation},
      {"version with an empty part", signedFeed(document({item("1..2")}), publisher().privateKey),
       kValidation},
      {"too deep",
       signedFeed(R"({"items":[],"x":)" + std::string(20, '[') + std::string(20, ']') + "}",
                  publisher().privateKey),
       kValidation},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto read = readFeed(test.feed, publisher().publicKey);
    if (test.code == 0) {
      ASSERT_TRUE(std::holds_alternative<std::vector<FeedItem>>(read))
          << std::get<UpdateError>(read).message;
    } else {
      ASSERT_TRUE(std::holds_alternative<UpdateError>(read));
      EXPECT_EQ(std::get<UpdateError>(read).domain, kUpdateErrorDomain);
      EXPECT_EQ(std::get<UpdateError>(read).code, test.code) << std::get<UpdateError>(read).message;
    }
  }
}

TEST(Feed, ReadsEveryFieldOfAnItem) {
  const std::string text = document({item(
      "1.0.2", R"(,"description":"<p>Hi</p>","informationOnly":true,"notesURL":"https://h/n")" +
                   kArchive + R"(,"unknown":[1])")});
  const auto items = std::get<std::vector<FeedItem>>(
      readFeed(signedFeed(text, publisher().privateKey), publisher().publicKey));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].version, "1.0.2");
  EXPECT_EQ(items[0].displayVersion, "v1.0.2");
  EXPECT_EQ(items[0].description, "<p>Hi</p>");
  EXPECT_TRUE(items[0].informationOnly);
  EXPECT_EQ(items[0].fileURL, "https://h/a.tar.xz");
  EXPECT_EQ(items[0].releaseNotesURL, "https://h/n");
  EXPECT_EQ(items[0].length, 7u);
  EXPECT_EQ(items[0].signature, std::string(64, 's'));
}

TEST(Feed, ComparesVersionsNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"100", "99", 1},    {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0},
               {"1.2.1", "1.2", 1}, {"007", "7", 0},    {"2", "10", -1}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.a) + " vs " + test.b);
    EXPECT_EQ(compareVersions(test.a, test.b), test.order);
  }
  for (const char* bad : {"", ".", "1.", ".1", "1.a", "-1", "+1", " 1", "1 "}) {
    EXPECT_FALSE(versionNumbers(bad)) << '"' << bad << '"';
  }
}

TEST(Feed, FindsTheNewestItemAboveTheRunningBuild) {
  const auto at = [](const char* version) { return FeedItem{.version = version}; };
  const std::vector<FeedItem> items{at("99"), at("101"), at("103"), at("102"), at("103.0")};
  EXPECT_EQ(newestAbove(items, "100")->version, "103");
  EXPECT_EQ(newestAbove(items, "102.5")->version, "103");
  EXPECT_FALSE(newestAbove(items, "103"));
  EXPECT_FALSE(newestAbove({}, "1"));
  EXPECT_FALSE(newestAbove(items, "not a build"));
}

}  // namespace
}  // namespace platform::update

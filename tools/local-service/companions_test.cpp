// The companion endpoints over real HTTPS on the default world: the checks
// of their bodies, the denial of another account's pet, and the world's
// pets, their pages, preparation and files.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "companions.h"
#include "test_support.h"

namespace local_service {
namespace {

using nlohmann::json;
using testing::ServiceFixture;

constexpr const char* kState = "/api/v1/desktop/companion/state/get";
constexpr const char* kCatalog = "/api/v1/desktop/companion/catalog/get";
constexpr const char* kPrepare = "/api/v1/desktop/companion/resources/prepare";

using CompanionsSession = testing::SignedFixture;

// Sends each body in the table to the running service in one signed-in session and compares both
// the HTTP status and the envelope's code, since the two differ for a denied pet (404 against
// 64004). Rows with 200 sit beside rows just outside the same bound, such as limit 128 and 129, so
// a bound moved by one fails here.
TEST(Companions, BodiesAreCheckedAndOtherAccountsPetsDenied) {
  CompanionsSession demo;
  // The id is read from the service because the prepare rows need one that pet 101's catalog
  // really holds.
  const std::string video =
      demo.fixture.service->companions().pet(101)->clips[0].record["video_id"];
  // One more id than a prepare call may name. Each entry is a known id, so the row cannot fail for
  // naming an unknown one.
  json seventeen = json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(video);
  // Starts from a valid catalog body and lets `changes` replace keys in it: catalog({{"limit",
  // 129}}) keeps pet, revision and offset and differs only in the limit, which leaves one reason
  // for a refusal.
  const auto catalog = [](json changes) {
    json body = {{"character_id", 101}, {"revision", "101-r1"}, {"offset", 0}, {"limit", 1}};
    body.update(changes);
    return body;
  };
  const struct {
    const char* name;
    const char* path;
    json body;
    int status;
    int64_t code;
  } cases[] = {
      {"state", kState, {{"character_id", 101}}, 200, 0},
      {"state without an id", kState, json::object(), 400, 400},
      {"state with a text id", kState, {{"character_id", "101"}}, 400, 400},
      {"state with an unknown key", kState, {{"character_id", 101}, {"x", 1}}, 400, 400},
      {"another account's pet", kState, {{"character_id", 999}}, 404, 64004},
      {"limit 1", kCatalog, catalog({{"limit", 1}}), 200, 0},
      {"limit 128", kCatalog, catalog({{"limit", 128}}), 200, 0},
      {"limit 0", kCatalog, catalog({{"limit", 0}}), 400, 400},
      {"limit 129", kCatalog, catalog({{"limit", 129}}), 400, 400},
      {"negative offset", kCatalog, catalog({{"limit", 1}, {"offset", -1}}), 400, 400},
      {"empty revision", kCatalog, catalog({{"limit", 1}, {"revision", ""}}), 400, 400},
      {"one id",
       kPrepare,
       {{"character_id", 101}, {"revision", "101-r1"}, {"video_ids", {video}}},
       200,
       0},
      {"no ids",
       kPrepare,
       {{"character_id", 101}, {"revision", "101-r1"}, {"video_ids", json::array()}},
       400,
       400},
      {"17 ids",
       kPrepare,
       {{"character_id", 101}, {"revision", "101-r1"}, {"video_ids", seventeen}},
       400,
       400},
      {"an unknown id",
       kPrepare,
       {{"character_id", 101}, {"revision", "101-r1"}, {"video_ids", {"nope"}}},
       400,
       400},
  };
  for (const auto& c : cases) {
    const auto [status, envelope] = demo.call(c.path, c.body);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(envelope["code"], c.code) << c.name;
  }
  // The second account does not see the demo account's pets.
  CompanionsSession second({}, 1002);
  // The status and code are the same as for pet 999 in the table.
  const auto [status, envelope] = second.call(kState, {{"character_id", 101}});
  EXPECT_EQ(status, 404);
  EXPECT_EQ(envelope["code"], 64004);
}

// Reads each default pet's whole catalog in one page, then follows one clip of pet 102 from
// processing to ready and downloads its files.
TEST(Companions, TheDefaultPetsDifferAndPrepareAfterProcessing) {
  CompanionsSession demo;
  std::vector<size_t> counts;
  for (int64_t pet : {101, 102, 103}) {
    // The revision "x" belongs to no pet; the call must still succeed and return the current
    // state.
    const auto [status, envelope] = demo.call(
        kCatalog, {{"character_id", pet}, {"revision", "x"}, {"offset", 0}, {"limit", 128}});
    ASSERT_EQ(status, 200);
    const json& data = envelope["data"];
    EXPECT_EQ(data["state"]["character_id"], pet);
    EXPECT_EQ(data["state"]["revision"], std::to_string(pet) + "-r1");
    EXPECT_EQ(data["has_more"], false);
    // With everything on one page, the next offset equals the number of clips, for example 8 for
    // pet 101.
    EXPECT_EQ(data["next_offset"], data["clips"].size());
    counts.push_back(data["clips"].size());
  }
  // These sizes come from the default world's content, so changing that content means changing
  // them too. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(counts, (std::vector<size_t>{8, 10, 5}));

  // Pet 102 answers "processing" twice without a poll delay, then "ready".
  const std::string video =
      demo.fixture.service->companions().pet(102)->clips[0].record["video_id"];
  const json body = {{"character_id", 102}, {"revision", "old"}, {"video_ids", {video}}};
  // The outcome depends on how many prepare calls named this clip before, so the three calls must
  // run in this order and no earlier step may prepare it.
  for (const char* expected : {"processing", "processing", "ready"}) {
    const auto [status, envelope] = demo.call(kPrepare, body);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(envelope["data"]["revision"], "102-r1");
    const json& resource = envelope["data"]["resources"][0];
    EXPECT_EQ(resource["status"], expected);
    EXPECT_FALSE(resource.contains("poll_after_ms"));
    if (resource["status"] != "ready") continue;
    // The files are served from the addresses named, with their real length.
    for (const char* key : {"manifest_url", "video_url", "poster_url"}) {
      const std::string url = resource[key];
      // The client is given a path, so the service's origin is cut off the front of the absolute
      // URL.
      const auto path = url.substr(demo.fixture.service->origin().size());
      auto reply = demo.fixture.client->Get(path);
      // Must stop the test on failure, because the next lines dereference the reply.
      ASSERT_TRUE(reply) << key;
      EXPECT_EQ(reply->status, 200) << key;
      EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(reply->body.size()));
    }
    EXPECT_NE(std::string(resource["video_url"]).find("/media/"), std::string::npos);
  }
}

// Changes pet 103 while the service runs, first by patching its state and then by replacing the
// pet, and checks that the next requests show each change.
TEST(Companions, TestsEditTheRunningWorld) {
  CompanionsSession demo;
  auto& companions = demo.fixture.service->companions();
  companions.editState(103, {{"revision", "103-r2"}, {"available", false}, {"mood_value", 1}});
  auto [status, envelope] = demo.call(kState, {{"character_id", 103}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(envelope["data"]["state"]["revision"], "103-r2");
  EXPECT_EQ(envelope["data"]["state"]["available"], false);
  EXPECT_EQ(envelope["data"]["state"]["mood_value"], 1);

  // pet() hands out a copy, so the edits below reach the service only through put(). The copy is
  // taken after editState and therefore carries revision "103-r2" along.
  auto pet = *companions.pet(103);
  pet.clips.resize(2);
  pet.clips[1].fails = true;
  companions.put(103, pet);
  // The ids are sent in reverse catalog order, which shows that the resources follow the order of
  // the request: the failing clip 1 comes first.
  std::tie(status, envelope) = demo.call(
      kPrepare,
      {{"character_id", 103},
       {"revision", "103-r2"},
       {"video_ids", {pet.clips[1].record["video_id"], pet.clips[0].record["video_id"]}}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(envelope["data"]["resources"][0]["status"], "failed");
  EXPECT_EQ(envelope["data"]["resources"][1]["status"], "ready");
  // Two clips are left, so offset 1 with limit 5 yields one clip and the next offset is 1 + 1 = 2,
  // not 1 + 5.
  std::tie(status, envelope) = demo.call(
      kCatalog, {{"character_id", 103}, {"revision", "103-r2"}, {"offset", 1}, {"limit", 5}});
  EXPECT_EQ(envelope["data"]["clips"].size(), 1u);
  EXPECT_EQ(envelope["data"]["next_offset"], 2);
}

}  // namespace
}  // namespace local_service

/*
 * Drives the collector over HTTP through a ServiceFixture and then looks at what the service
 * stored. item builds one well-formed item; the first test posts two of them unchanged, the second
 * runs a table of wrong headers, wrong bodies and items with one defect each, and checks
 * afterwards that the store is still empty.
 */
#include "collector.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace local_service {
namespace {

using Json = nlohmann::json;

const httplib::Headers kCollectorHeaders = {{"Content-Type", "application/json"},
                                            {"User-Agent", "KELBO-Desktop-Analytics/1"}};

// The tag lands in JSON text that is itself a string inside the JSON, so it must be plain text
// that needs no escaping, such as "a".
Json item(const std::string& tag) {
  return Json::parse(R"({"events":[{"event":"opened","local_time_ms":1700000000000,)"
                     R"("params":"{\"tag\":\")" +
                     tag +
                     R"(\"}"}],"header":{"app_channel":"test",)"
                     R"("app_id":1,"app_name":"KELBO Desktop","app_package":"app.kelbo",)"
                     R"("app_version":"","custom":{"app_env":"dev","build_channel":"test",)"
                     R"("client_type":"desktop","device_id":"D"},"os_name":"mac"},)"
                     R"("user":{"user_unique_id":"u"}})");
}

TEST(CollectorTest, StoresGoodBatchesAndCountsThem) {
  testing::ServiceFixture fixture;
  auto batch = Json::array({item("a"), item("b")});
  auto result = fixture.post(kCollectorPath, batch.dump(), kCollectorHeaders);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // Comparing whole objects also proves that no "message" is present.
  EXPECT_EQ(Json::parse(result->body), (Json{{"e", 0}, {"sc", 2}}));
  auto items = fixture.service->collectedItems();
  ASSERT_EQ(items.size(), 2u);
  // The second entry shows that order is kept and content unchanged.
  EXPECT_EQ(Json::parse(items[1]), item("b"));
}

TEST(CollectorTest, RefusesWrongRequestsAndMalformedItems) {
  testing::ServiceFixture fixture;
  auto damaged = [](const std::function<void(Json&)>& change) {
    Json one = item("x");
    change(one);
    // The good item comes first, so a collector that stored items while checking would leave it
    // behind and fail the final check.
    return Json::array({item("ok"), one}).dump();
  };
  struct Row {
    const char* name;
    httplib::Headers headers;
    std::string body;
    int status;
    std::optional<int> e;  // for status 200
  };
  const std::vector<Row> rows = {
      {"wrong content type", {{"User-Agent", "KELBO-Desktop-Analytics/1"}}, "[]", 400, {}},
      {"wrong user agent",
       {{"Content-Type", "application/json"}, {"User-Agent", "curl/8"}},
       "[]",
       400,
       {}},
      {"not an array", kCollectorHeaders, "{}", 400, {}},
      {"params not text", kCollectorHeaders,
       damaged([](Json& i) { i["events"][0]["params"] = Json::object(); }), 200, 1},
      {"params not an object's text", kCollectorHeaders,
       damaged([](Json& i) { i["events"][0]["params"] = "[1]"; }), 200, 1},
      {"two events", kCollectorHeaders,
       damaged([](Json& i) { i["events"].push_back(i["events"][0]); }), 200, 1},
      {"no user", kCollectorHeaders, damaged([](Json& i) { i.erase("user"); }), 200, 1},
      {"unknown os", kCollectorHeaders, damaged([](Json& i) { i["header"]["os_name"] = "linux"; }),
       200, 1},
      {"app id not an integer", kCollectorHeaders,
       damaged([](Json& i) { i["header"]["app_id"] = "1"; }), 200, 1},
      {"time not a number", kCollectorHeaders,
       damaged([](Json& i) { i["events"][0]["local_time_ms"] = "0"; }), 200, 1},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message, since all rows share these assertions.
    SCOPED_TRACE(row.name);
    auto result = fixture.post(kCollectorPath, row.body, row.headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, row.status);
    if (row.e) {
      EXPECT_EQ(Json::parse(result->body)["e"], *row.e);
    }
  }
  // Checked once after the loop: the rows share one service, so anything stored by one of them
  // shows up here.
  EXPECT_TRUE(fixture.service->collectedItems().empty()) << "nothing of a refused batch";
  auto get = fixture.client->Get(kCollectorPath);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

}  // namespace
}  // namespace local_service

/*
 * Checks the encoder and the judgement of replies against fixed records and tables. Most encoder
 * tests start from one full record, change a member or two, encode it through a helper that also
 * checks the exact byte form, and look at the parsed item. A counting sampler shows whether the
 * sampling decision was asked for, which matters as much as the answer. Replies are tested as rows
 * of status, body and event count with the expected receipt.
 */
#include "analytics-core/datafinder_encoding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace analytics::DataFinderEncoding {
namespace {

using Json = nlohmann::json;

constexpr int64_t kAppID = 20001;
constexpr const char* kPackage = "app.kelbo.desktop";

// Holds the required members, a user id and the optional ones that get copied, so that a case can
// take one away and see what changes in the item.
Json context() {
  return {{"app_env", "production"},     {"device_id", "DEV-1"},
          {"auth_mode", "account"},      {"user_id", "42"},
          {"custom_platform", "macos"},  {"custom_locale", "en"},
          {"timezone", "Europe/Berlin"}, {"custom_app_version", "1.4.0"},
          {"build_number", "140"},       {"session_id", "S-1"}};
}

// Gives an item on either lane as it stands. It brings its own effective_sample_rate, which lets
// the product test see that the encoder leaves it alone; the sampling test removes it first.
Json record() {
  return {{"context", context()},
          {"event_name", "pet_opened"},
          {"params", {{"pet_id", "7"}, {"effective_sample_rate", 1.0}}},
          {"event_id", "E-1"},
          {"schema_version", 3},
          {"occurred_at_ms", 1700000000123}};
}

// Answers with `answer` and counts the calls. The callback holds `this`, so the Sampler must stay
// where it is for as long as the callback may run.
struct Sampler {
  bool answer = true;
  int asked = 0;
  std::function<bool()> callback() {
    return [this] {
      ++asked;
      return answer;
    };
  }
};

// Encodes the dumped record and parses the item back. When there is an item, writing it again must
// give the same bytes, which would fail on extra spaces or unsorted keys.
std::optional<Json> encodeJson(const std::string& lane, const Json& data, Sampler& sampler) {
  auto bytes = encode(lane, data.dump(), kAppID, kPackage, sampler.callback());
  if (!bytes) return std::nullopt;
  auto item = Json::parse(*bytes);
  // Compact, keys sorted at every level: nlohmann writes exactly that.
  EXPECT_EQ(item.dump(), *bytes);
  return item;
}

TEST(DataFinderEncodingTest, FullRecordGivesTheWholeItem) {
  Sampler sampler;
  auto item = encodeJson("product", record(), sampler);
  ASSERT_TRUE(item);
  Json custom = {{"client_type", "desktop"},      {"app_env", "prod"},
                 {"build_channel", "production"}, {"device_id", "DEV-1"},
                 {"custom_platform", "macos"},    {"custom_locale", "en"},
                 {"timezone", "Europe/Berlin"},   {"custom_app_version", "1.4.0"},
                 {"build_number", "140"},         {"session_id", "S-1"},
                 {"auth_mode", "account"}};
  Json header = {{"app_id", kAppID},       {"app_name", "KELBO Desktop"}, {"app_package", kPackage},
                 {"app_version", "1.4.0"}, {"app_channel", "production"}, {"os_name", "mac"},
                 {"custom", custom}};
  // The expected parameters are the whole custom set plus the record's own values and the two
  // members taken from its top level.
  Json params = custom;
  params["pet_id"] = "7";
  params["effective_sample_rate"] = 1.0;
  params["event_id"] = "E-1";
  params["schema_version"] = 3;
  // The extra parentheses keep commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((*item)["user"], (Json{{"user_unique_id", "42"}}));
  EXPECT_EQ((*item)["header"], header);
  ASSERT_EQ((*item)["events"].size(), 1u);
  const auto& event = (*item)["events"][0];
  EXPECT_EQ(event["event"], "pet_opened");
  EXPECT_EQ(event["local_time_ms"], 1700000000123);
  // `params` must be text, so it is parsed a second time before it is compared.
  ASSERT_TRUE(event["params"].is_string());
  EXPECT_EQ(Json::parse(event["params"].get<std::string>()), params);
  EXPECT_EQ(sampler.asked, 0);
}

// A change to the base record and what it must show in the item.
struct Case {
  const char* name;
  std::function<void(Json&)> change;
  std::function<void(const Json& item, const Json& params)> check;
};

// The cases run on the product lane, each from a fresh full record, so changes don't add up. The
// check gets the item and its parsed parameters; the sampler must stay unasked.
TEST(DataFinderEncodingTest, EdgeCasesOfTheRecord) {
  const std::vector<Case> cases = {
      {"test environment", [](Json& r) { r["context"]["app_env"] = "test"; },
       [](const Json& item, const Json& params) {
         EXPECT_EQ(item["header"]["custom"]["app_env"], "dev");
         EXPECT_EQ(item["header"]["custom"]["build_channel"], "test");
         EXPECT_EQ(item["header"]["app_channel"], "test");
         EXPECT_EQ(params["app_env"], "dev");
       }},
      {"anonymous user",
       [](Json& r) {
         r["context"].erase("user_id");
         // Differs from the base record to show that the id takes the raw word "development", not
         // the short "dev" of the custom properties.
         r["context"]["app_env"] = "development";
       },
       [](const Json& item, const Json&) {
         EXPECT_EQ(item["user"]["user_unique_id"], "desktop:development:DEV-1");
       }},
      {"user id that is not text", [](Json& r) { r["context"]["user_id"] = 42; },
       [](const Json& item, const Json&) {
         EXPECT_EQ(item["user"]["user_unique_id"], "desktop:production:DEV-1");
       }},
      {"windows", [](Json& r) { r["context"]["custom_platform"] = "windows"; },
       [](const Json& item, const Json&) { EXPECT_EQ(item["header"]["os_name"], "windows"); }},
      {"no platform", [](Json& r) { r["context"].erase("custom_platform"); },
       [](const Json& item, const Json& params) {
         // A missing platform gives "mac" in the header, yet the custom properties and parameters
         // get no made-up value.
         EXPECT_EQ(item["header"]["os_name"], "mac");
         EXPECT_FALSE(item["header"]["custom"].contains("custom_platform"));
         EXPECT_FALSE(params.contains("custom_platform"));
       }},
      {"no time", [](Json& r) { r.erase("occurred_at_ms"); },
       [](const Json& item, const Json&) { EXPECT_EQ(item["events"][0]["local_time_ms"], 0); }},
      {"no app version", [](Json& r) { r["context"].erase("custom_app_version"); },
       [](const Json& item, const Json&) { EXPECT_EQ(item["header"]["app_version"], ""); }},
      {"parameters named like custom properties",
       [](Json& r) {
         // The encoder sets both names itself, so the device id of the context and the fixed
         // "desktop" must replace these values.
         r["params"]["device_id"] = "spoofed";
         r["params"]["client_type"] = "web";
       },
       [](const Json&, const Json& params) {
         EXPECT_EQ(params["device_id"], "DEV-1");
         EXPECT_EQ(params["client_type"], "desktop");
       }},
      {"no event id or schema version",
       [](Json& r) {
         r.erase("event_id");
         r.erase("schema_version");
         // Put into params on purpose: with the top-level members erased, these old values must be
         // removed and not passed on.
         r["params"]["event_id"] = "stale";
         r["params"]["schema_version"] = 1;
       },
       [](const Json&, const Json& params) {
         EXPECT_FALSE(params.contains("event_id"));
         EXPECT_FALSE(params.contains("schema_version"));
       }},
      {"product parameters kept as written",
       [](Json& r) { r["params"].erase("effective_sample_rate"); },
       [](const Json&, const Json& params) {
         EXPECT_FALSE(params.contains("effective_sample_rate"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json data = record();
    c.change(data);
    Sampler sampler;
    auto item = encodeJson("product", data, sampler);
    ASSERT_TRUE(item);
    c.check(*item, Json::parse((*item)["events"][0]["params"].get<std::string>()));
    EXPECT_EQ(sampler.asked, 0);
  }
}

// One broken rule per case, tried on both lanes, since the required members and the mock identity
// are judged before the lane is looked at.
TEST(DataFinderEncodingTest, RecordsThatGiveNoItem) {
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
      {"mock identity", [](Json& r) { r["context"]["auth_mode"] = "mock"; }},
      {"context not an object", [](Json& r) { r["context"] = "x"; }},
      {"no app_env", [](Json& r) { r["context"].erase("app_env"); }},
      {"device id not text", [](Json& r) { r["context"]["device_id"] = 1; }},
      {"event name not text", [](Json& r) { r["event_name"] = Json::array(); }},
      {"params not an object", [](Json& r) { r["params"] = "{}"; }},
      {"not an object", [](Json& r) { r = Json::array({1}); }},
  };
  for (const auto& lane : {"product", "operational"}) {
    for (const auto& [name, change] : cases) {
      SCOPED_TRACE(std::string(lane) + ": " + name);
      Json data = record();
      change(data);
      Sampler sampler;
      EXPECT_FALSE(encodeJson(lane, data, sampler));
      EXPECT_EQ(sampler.asked, 0);
    }
  }
}

// The text "success" is what gets put to the sampler: refused it gives no item, kept it gets rate
// 0.1. An error, a missing result or the boolean true goes out with 1.0, although the sampler
// would have answered false.
TEST(DataFinderEncodingTest, OperationalSampling) {
  struct Row {
    Json resultType;
    bool answer;
    int asked;
    std::optional<double> rate;  // none: no item
  };
  const std::vector<Row> rows = {
      {"success", false, 1, std::nullopt},
      {"success", true, 1, 0.1},
      {"http_error", false, 0, 1.0},
      {nullptr, false, 0, 1.0},  // no result_type
      {true, false, 0, 1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.resultType.dump());
    Json data = record();
    data["event_name"] = "http_request_result";
    data["params"].erase("effective_sample_rate");
    // A null in the row means that the member is left out, not that it is sent as null.
    if (!row.resultType.is_null()) data["params"]["result_type"] = row.resultType;
    Sampler sampler{row.answer};
    auto item = encodeJson("operational", data, sampler);
    EXPECT_EQ(sampler.asked, row.asked);
    ASSERT_EQ(item.has_value(), row.rate.has_value());
    if (!item) continue;
    auto params = Json::parse((*item)["events"][0]["params"].get<std::string>());
    // Exact equality works for 0.1 because nlohmann writes a finite double so that it reads back
    // as the same value.
    EXPECT_EQ(params["effective_sample_rate"].get<double>(), *row.rate);
  }
}

TEST(DataFinderEncodingTest, DataThatIsNotJsonThrows) {
  Sampler sampler;
  // The text ends after the colon; the parse error must reach the caller instead of turning into
  // an empty result.
  EXPECT_ANY_THROW(encode("product", "{\"context\":", kAppID, kPackage, sampler.callback()));
}

// Rows with 200 vary the body, the later ones mostly the status. Status 0 with a perfect body is
// still a retry and 201 with `e` 0 still a refusal, because the status is judged first.
TEST(DataFinderEncodingTest, ReceiptTable) {
  struct Row {
    int status;
    std::string body;
    int64_t count;
    Receipt expected;
  };
  const std::vector<Row> rows = {
      {200, R"({"e":0,"sc":5})", 5, Receipt::accepted},
      {200, R"({"e":0,"sc":4})", 5, Receipt::retry},
      {200, R"({"e":0})", 5, Receipt::accepted},
      {200, R"({"e":0.0,"sc":5.0})", 5, Receipt::accepted},
      {200, R"({"e":"0","sc":5})", 5, Receipt::accepted},
      {200, R"({"e":0,"sc":4.5})", 5, Receipt::accepted},
      {200, R"({"e":0,"sc":"4"})", 5, Receipt::accepted},
      {200, R"({"e":1})", 5, Receipt::retry},
      {200, R"({"e":"x"})", 5, Receipt::retry},
      {200, R"({"e":false})", 5, Receipt::retry},
      {200, R"({"e":"00"})", 5, Receipt::retry},
      {200, R"({"sc":5})", 5, Receipt::retry},
      {200, R"([0])", 5, Receipt::retry},
      {200, "", 5, Receipt::retry},
      {200, "not json", 5, Receipt::retry},
      {204, "", 5, Receipt::rejected},
      {201, R"({"e":0})", 5, Receipt::rejected},
      {302, "", 5, Receipt::rejected},
      {404, "", 5, Receipt::rejected},
      {-1, "", 5, Receipt::rejected},
      {408, "", 5, Receipt::retry},
      {429, "", 5, Receipt::retry},
      {500, "", 5, Receipt::retry},
      {503, "", 5, Receipt::retry},
      {0, R"({"e":0,"sc":5})", 5, Receipt::retry},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
    EXPECT_EQ(receipt(TelemetryResponse{row.status, row.body, std::nullopt}, row.count),
              row.expected);
  }
}

}  // namespace
}  // namespace analytics::DataFinderEncoding

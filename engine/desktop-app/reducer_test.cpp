// Walks the golden cases in testdata/reducer: one file per event kind, each a
// table of requests with the exact reply expected (see its README).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "build_paths.h"
#include "desktop-app/call.h"
#include "support/json.h"

namespace desktop_app {
namespace {

namespace fs = std::filesystem;
using support::json::Order;
using support::json::Value;

const fs::path kGolden = fs::path(KELBO_TESTDATA) / "testdata" / "reducer";

// Throws with the path in the message, so a golden file that does not parse is named in the test
// output.
Value parse_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto value = support::json::parse(text.str());
  if (!value.ok()) throw std::runtime_error(path.string() + ": " + value.error().text());
  return std::move(value).value();
}

// The value a JSON pointer names; a missing object key or the index just
// past an array's end is created.
Value& locate(Value& root, const std::string& pointer) {
  // Drops the leading slash and follows the tokens: "/pets/0/mood" goes to the member "pets", its
  // item 0, then "mood". Keys are matched as written, without decoding pointer escapes. An empty
  // pointer makes substr throw.
  Value* at = &root;
  std::stringstream tokens(pointer.substr(1));
  std::string token;
  while (std::getline(tokens, token, '/')) {
    if (at->is_array()) {
      size_t index = std::stoul(token);
      // In an array of two items, index 2 appends an empty value and index 3 makes at() throw, so
      // a change cannot leave a gap.
      if (index == at->items().size()) at->items().emplace_back();
      at = &at->items().at(index);
      continue;
    }
    auto& members = at->members();
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const auto& member) { return member.first == token; });
    if (it == members.end()) it = members.insert(members.end(), {token, Value()});
    at = &it->second;
  }
  return *at;
}

// Declared early because apply_changes and expand call each other.
Value expand(const Value& value);

void apply_changes(Value& target, const Value& changes) {
  // Changes apply in the order they are written, so one may append an item and a later one may
  // fill it.
  for (const auto& [pointer, value] : changes.members()) locate(target, pointer) = expand(value);
}

// Replaces every {"$ref": name, "set": {...}} by its fixture.
Value expand(const Value& value) {
  if (value.is_array()) {
    Value out = Value::array();
    for (const Value& item : value.items()) out.items().push_back(expand(item));
    return out;
  }
  if (!value.is_object()) return value;
  if (const Value* ref = value.find("$ref")) {
    // The fixture is expanded first, so fixtures can build on other fixtures and the pointers in
    // "set" reach into the finished value. A fixture that refers to itself would recurse without
    // end.
    Value fixture = expand(parse_file(kGolden / "fixtures" / (std::string(ref->text()) + ".json")));
    if (const Value* set = value.find("set")) apply_changes(fixture, *set);
    return fixture;
  }
  Value out = Value::object();
  for (const auto& [key, member] : value.members()) out.members().emplace_back(key, expand(member));
  return out;
}

// Throws for a missing key, so an incomplete case fails by name instead of through a null pointer.
const Value& field(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  if (found == nullptr) throw std::runtime_error("case without \"" + std::string(key) + "\"");
  return *found;
}

std::string request_text(const Value& test_case) {
  Value request = Value::object({{"state", expand(field(test_case, "state"))},
                                 {"generation", field(test_case, "generation")},
                                 {"event", expand(field(test_case, "event"))}});
  return support::json::write(request);
}

// Builds the whole reply from what the case states. An error case needs only its code; any other
// starts from the idle effects and overrides those it lists.
std::string expected_reply(const Value& test_case) {
  if (const Value* error = test_case.find("error"))
    return R"({"error":")" + std::string(error->text()) + R"(","version":1})";
  Value effects =
      support::json::parse(R"({"capacity_reached":false,"restore":null,"start_pet":null,)"
                           R"("stop_pets":[],"stop_playback":false,"sync_request":null})")
          .value();
  for (const auto& [key, value] : field(test_case, "effects").members())
    locate(effects, "/" + key) = expand(value);
  Value state;
  // Without "expect_state" the result is the starting state plus "changes". That key is then
  // required, so a case that alters nothing has to say so with an empty object.
  if (const Value* whole = test_case.find("expect_state")) {
    state = expand(*whole);
  } else {
    state = expand(field(test_case, "state"));
    apply_changes(state, field(test_case, "changes"));
  }
  Value reply = Value::object({{"value", Value::object({{"effects", effects}, {"state", state}})},
                               {"version", Value::integer(1)}});
  // The test compares text, so the key order matters here as much as the values.
  return support::json::write(reply, Order::Sorted);
}

class ReducerGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ReducerGolden, RepliesExactlyAsExpected) {
  Value cases = parse_file(kGolden / (GetParam() + ".json"));
  // An empty table would otherwise pass without checking anything.
  ASSERT_FALSE(cases.items().empty());
  for (const Value& test_case : cases.items()) {
    // Names the case in a failure, since one test walks the whole table of its file.
    SCOPED_TRACE(field(test_case, "name").text());
    EXPECT_EQ(call(request_text(test_case)), expected_reply(test_case));
  }
}

// Each entry is both a file stem under the golden directory and the suffix of a test name, so it
// may hold only letters, digits and underscores.
const std::vector<std::string> kKinds = {
    "account",   "pets",   "select",     "companion_values", "play",        "play_pet",
    "retry_pet", "stop",   "stop_pet",   "stopped",          "prepared",    "preparation_failed",
    "edit",      "remote", "begin_sync", "synced",           "sync_failed", "sync_rejected",
    "forget",    "gate"};

INSTANTIATE_TEST_SUITE_P(EveryKind, ReducerGolden, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param; });

// Fails both for a case file that is not listed in kKinds and for a listed kind without a file.
// The iterator does not descend, so the JSON files in the fixtures directory are not counted.
TEST(ReducerGolden, EveryCaseFileIsWalked) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kGolden))
    if (entry.path().extension() == ".json") files.insert(entry.path().stem().string());
  EXPECT_EQ(files, std::set<std::string>(kKinds.begin(), kKinds.end()));
}

}  // namespace
}  // namespace desktop_app

// The call: its input bound, the order of its answers, the exact reply of
// the fresh state, the reducer's limits on lists, and concurrent calls.
#include "desktop-app/call.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop-app/test_fixtures.h"

namespace desktop_app {
namespace {

using testing::pet_json;
using testing::request_json;

// Builds the whole error envelope, so comparisons against it are byte for byte.
std::string error(std::string_view code) {
  return R"({"error":")" + std::string(code) + R"(","version":1})";
}

// Looks at the opening key alone: an error envelope starts with "error" instead, so the prefix is
// enough to tell the two apart.
bool succeeded(const std::string& reply) { return reply.starts_with(R"({"value":)"); }

// A signed-in state (account 1, generation 2) with the given roster and pets.
std::string state_json(std::string_view companions, std::string_view pets = "[]") {
  // Both lists are spliced in as raw JSON, which lets a test pass a roster that breaks the rules.
  // With the state at generation 2, a call with generation 2 is current, while 1 or 9 makes the
  // event stale.
  return R"({"account_id":1,"generation":2,"companions":)" + std::string(companions) +
         R"(,"pets":)" + std::string(pets) + "}";
}

// Starts from an empty state object, so the values in the reply's state come from defaults.
// Comparing the full text pins the key order and the fact that unset values are written as null
// rather than left out.
TEST(DesktopCall, WritesTheFreshStateWithEveryKey) {
  EXPECT_EQ(call(R"({"state": {}, "generation": 0, "event": {"kind": "stop"}})"),
            R"({"value":{"effects":{"capacity_reached":false,"restore":null,"start_pet":null,)"
            R"("stop_pets":[],"stop_playback":false,"sync_request":null},)"
            R"("state":{"account_id":0,"available":[],"can_play_selected":false,)"
            R"("client_session_key":"","companions":[],"generation":0,"pets":[],)"
            R"("playable_ids":[],"remote_content":false,"selected_id":null,)"
            R"("sync":{"in_flight":null,"loaded":false,"local":{},"pending":{},)"
            R"("remote":{"preferences":{},"selected_character_valid":false}}}},"version":1})");
}

TEST(DesktopCall, AnswersInTheOrderOfItsChecks) {
  // One companion more than a roster may hold, written in the array form of id and phase.
  const std::string four = R"([[1,"active"],[2,"active"],[3,"active"],[4,"stopping"]])";
  struct Case {
    const char* what;
    std::string request;
    std::string_view code;  // empty: success
  };
  // Rows with two faults at once pin the order of the checks. Four companions with the unreadable
  // event [] give invalid_input, because reading comes before the roster check. The same roster
  // with generation 9 gives invalid_roster, because the roster is checked before staleness.
  // Selecting pet 99 with generation 1 against a state at 2 succeeds, because a stale event is
  // ignored before its own rule could answer unknown_pet.
  const Case cases[] = {
      {"array form", R"([{}, 0, ["stop"]])", ""},
      {"other members ignored", R"({"x":1,"event":{"kind":"stop"},"generation":0,"state":[]})", ""},
      {"surrounding whitespace", " \t\r\n" + request_json("{}", 0, R"({"kind":"stop"})") + "\n ",
       ""},
      {"text after the request", request_json("{}", 0, R"({"kind":"stop"})") + " x",
       "invalid_input"},
      {"two requests", request_json("{}", 0, R"({"kind":"stop"})") + "{}", "invalid_input"},
      {"null state", request_json("null", 0, R"({"kind":"stop"})"), "invalid_input"},
      {"unknown kind", request_json("{}", 0, R"({"kind":"jump"})"), "invalid_input"},
      {"negative generation", R"({"state":{},"generation":-1,"event":{"kind":"stop"}})",
       "invalid_input"},
      {"fractional generation", R"({"state":{},"generation":1.5,"event":{"kind":"stop"}})",
       "invalid_input"},
      {"generation as text", R"({"state":{},"generation":"1","event":{"kind":"stop"}})",
       "invalid_input"},
      {"missing event", R"({"state":{},"generation":0})", "invalid_input"},
      {"event twice", R"({"state":{},"generation":0,"event":["stop"],"event":["stop"]})",
       "invalid_input"},
      {"short array", R"([{}, 0])", "invalid_input"},
      {"long array", R"([{}, 0, ["stop"], 1])", "invalid_input"},
      {"not JSON", "{", "invalid_input"},
      {"empty input", "", "invalid_input"},
      {"unreadable event before a bad roster", request_json(state_json(four), 2, "[]"),
       "invalid_input"},
      {"four companions", request_json(state_json(four), 2, R"(["stop"])"), "invalid_roster"},
      {"an id twice",
       request_json(state_json(R"([[5,"active"],[5,"stopping"]])"), 2, R"(["stop"])"),
       "invalid_roster"},
      {"an id of 0", request_json(state_json(R"([[0,"active"]])"), 2, R"(["stop"])"),
       "invalid_roster"},
      {"bad roster on a stale event", request_json(state_json(four), 9, R"(["stop"])"),
       "invalid_roster"},
      {"bad roster on forget", request_json(state_json(four), 2, R"(["forget"])"),
       "invalid_roster"},
      {"bad roster on account",
       request_json(state_json(four), 3, R"(["account",1,"k",[],false,null,[]])"),
       "invalid_roster"},
      {"a stale event before its rule", request_json(state_json("[]"), 1, R"(["select",99])"), ""},
      {"the rule", request_json(state_json("[]"), 2, R"(["select",99])"), "unknown_pet"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the assertions below are shared by the whole
    // table.
    SCOPED_TRACE(c.what);
    std::string reply = call(c.request);
    if (c.code.empty())
      EXPECT_TRUE(succeeded(reply)) << reply;
    else
      EXPECT_EQ(reply, error(c.code));
  }
}

TEST(DesktopCall, ReadsUpToItsInputBound) {
  std::string request = request_json("{}", 0, R"({"kind":"stop"})");
  // Pads with trailing spaces, which JSON allows, so the request is exactly 4,194,304 bytes long
  // and still valid.
  request.resize(kInputLimit, ' ');
  EXPECT_TRUE(succeeded(call(request)));
  // The extra space leaves the JSON valid, so the size check is what refuses it.
  request.push_back(' ');
  EXPECT_EQ(call(request), error("input_limit"));
  // Malformed as well as too long: the answer shows that the size is checked before anything is
  // parsed.
  EXPECT_EQ(call(std::string(kInputLimit + 1, '[')), error("input_limit"));
}

TEST(DesktopCall, AcceptsNestingOf127LevelsAndRefusesThe128th) {
  // The request object is level 1, the event level 2, its foreign member 3.
  auto nested = [](size_t levels) {
    // The request and event objects use two levels, so nested(127) adds 125 arrays. The argument
    // must be at least 2, or the unsigned subtraction wraps around.
    std::string deep = std::string(levels - 2, '[') + std::string(levels - 2, ']');
    return request_json("{}", 0, R"({"kind":"stop","x":)" + deep + "}");
  };
  EXPECT_TRUE(succeeded(call(nested(127))));
  EXPECT_EQ(call(nested(128)), error("invalid_input"));
  // A million brackets fit under the input limit and so reach the parser, which has to stop at the
  // depth limit with an ordinary error.
  EXPECT_EQ(call(std::string(1'000'000, '[')), error("invalid_input"));
}

// Pets with ids 1 to count; a count of 0 gives an empty list, which lets a test exceed one limit
// without touching another.
std::string pet_list(size_t count, int32_t adoption_status = 1) {
  std::string list = "[";
  for (size_t i = 1; i <= count; ++i) list += (i > 1 ? "," : "") + pet_json(i, adoption_status);
  return list + "]";
}

// Identities in array form, differing in their number, so no two are duplicates. The std::string
// around the comma is needed because two character pointers cannot be added.
std::string identities(size_t count) {
  std::string list = "[";
  for (size_t i = 1; i <= count; ++i)
    list += std::string(i > 1 ? "," : "") + R"(["production",)" + std::to_string(i) + R"(,"a"])";
  return list + "]";
}

TEST(DesktopCall, BoundsTheListsAnEventMayBring) {
  auto account = [](size_t available, size_t cached) {
    // The fresh state is at generation 0 and the account event arrives with 1. The invalid_account
    // answers below show that the event is examined and not dropped as stale.
    return request_json(
        "{}", 1,
        R"(["account",1,"k",)" + identities(available) + ",false,null," + pet_list(cached) + "]");
  };
  // Puts both lists at their limit in one request, 64 identities and 1,000 cached pets; the next
  // two lines then exceed one limit at a time.
  EXPECT_TRUE(succeeded(call(account(64, 1000))));
  EXPECT_EQ(call(account(65, 0)), error("invalid_account"));
  EXPECT_EQ(call(account(0, 1001)), error("invalid_account"));

  auto pets = [](const std::string& list) {
    return request_json(state_json("[]"), 2, R"(["pets",)" + list + "]");
  };
  EXPECT_TRUE(succeeded(call(pets(pet_list(1000)))));
  // One pet more than the list accepted above, here with adoption status 2, so the count applies
  // to such pets too.
  EXPECT_EQ(call(pets(pet_list(1001, 2))), error("pet_limit"));
}

TEST(DesktopCall, HoldsAtMostThreeCompanions) {
  std::string pets =
      "[" + pet_json(1) + "," + pet_json(2) + "," + pet_json(3) + "," + pet_json(4) + "]";
  std::string state =
      R"({"account_id":1,"generation":2,"available":[["production",1,"a"]],"pets":)" + pets + "}";
  // The state from one reply becomes the input of the next request, because call itself remembers
  // nothing. Ids 1 to 3 each start a pet; id 4 finds the roster full, so it sets capacity_reached
  // and leaves start_pet null, and the reply is still a success.
  for (int64_t id = 1; id <= 4; ++id) {
    std::string reply = call(request_json(state, 2, R"(["play_pet",)" + std::to_string(id) + "]"));
    auto value = support::json::parse(reply).value();
    const auto& effects = *value.find("value")->find("effects");
    EXPECT_EQ(effects.find("capacity_reached")->as_bool(), id == 4) << id;
    EXPECT_EQ(effects.find("start_pet")->is_null(), id == 4) << id;
    state = support::json::write(*value.find("value")->find("state"));
  }
  // The closing bracket is part of the searched text, so a fourth companion after id 3 would make
  // the search fail.
  EXPECT_NE(state.find(R"("companions":[{"character_id":1,"phase":"preparing"},)"
                       R"({"character_id":2,"phase":"preparing"},)"
                       R"({"character_id":3,"phase":"preparing"}])"),
            std::string::npos);
}

TEST(DesktopCall, ConcurrentCallsAnswerAsSequentialOnes) {
  std::vector<std::string> requests = {
      request_json("{}", 1,
                   R"(["account",1,"k",)" + identities(3) + ",false,null," + pet_list(50) + "]"),
      request_json(state_json("[]", pet_list(20)), 2, R"(["pets",)" + pet_list(30) + "]"),
      request_json(state_json(R"([[1,"active"]])", pet_list(3)), 2, R"(["stop"])"),
      request_json(state_json("[]"), 2, R"(["select",1])"),
  };
  std::vector<std::string> expected;
  // Taken on one thread before the others start, as the reference for the comparisons.
  for (const std::string& request : requests) expected.push_back(call(request));
  std::vector<std::thread> threads;
  // One counter per thread, so the threads write to different elements and need no lock.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Staggers the threads so that different requests overlap: thread 0 begins 0, 1, 2, 3
        // while thread 1 begins 1, 2, 3, 0.
        size_t which = (t + i) % requests.size();
        if (call(requests[which]) != expected[which]) ++mismatches[t];
      }
    });
  // The counters may be read only after the joins, which also order the threads' writes before the
  // check.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace desktop_app

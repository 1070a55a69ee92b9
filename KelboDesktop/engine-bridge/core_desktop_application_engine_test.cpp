/*
 * Drives the engine adapter against a scripted test engine and checks both directions of the
 * exchange: the request built from state, generation and event, and the reduction unpacked from
 * the reply. The script lives outside the fixture, so SetUp resets it before each test. Inside
 * `with`, a test reads the recorded requests or sets the reply for the next call.
 */
#include "engine-bridge/core_desktop_application_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"

namespace engine_bridge {
namespace {

using platform::json::Dictionary;
using platform::json::Json;

class CoreDesktopApplicationEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { test_engine::reset(); }
  CoreDesktopApplicationEngine engine_{test_engine::api()};
};

TEST_F(CoreDesktopApplicationEngineTest, AFreshStateIsSentAsAnEmptyObjectAndComesBackDecoded) {
  const DesktopReduction reduction = engine_.apply(std::nullopt, 0, {{"kind", "stop"}});

  const Json sent =
      test_engine::with([](test_engine::Script& s) { return Json::parse(s.requests[0]); });
  EXPECT_EQ(sent,
            Json({{"state", Json::object()}, {"generation", 0}, {"event", {{"kind", "stop"}}}}));
  EXPECT_EQ(reduction.snapshot.account_id, 0);
  EXPECT_TRUE(reduction.snapshot.pets.empty());
  EXPECT_EQ(reduction.snapshot.selected_id, std::nullopt);
  EXPECT_EQ(reduction.effects.at("stop_playback"), false);
  // Keys are written in sorted order, so the start can be compared as text. "available" is a key
  // the snapshot does not read; finding it here shows that data holds the whole state.
  EXPECT_TRUE(reduction.data.starts_with(R"({"account_id":0,"available":[],)")) << reduction.data;

  // The state goes back in with the next event.
  const DesktopReduction again = engine_.apply(reduction.data, 0, {{"kind", "stop"}});
  EXPECT_EQ(again.data, reduction.data);
}

// The reply has extra spaces and unsorted keys, and data must have neither. The repeated playable
// id stays in data as [5,5], since only the snapshot reads the ids into a set.
TEST_F(CoreDesktopApplicationEngineTest, KeepsTheCompactRewriteOfTheStateNotASliceOfTheReply) {
  test_engine::with([](test_engine::Script& s) {
    s.reply = R"({ "version": 1, "value": { "effects": { "restore": null },
      "state": { "selected_id": 5, "generation": 18446744073709551615, "account_id": 7,
                 "pets": [], "companions": [ {"phase": "stopping", "character_id": 5} ],
                 "can_play_selected": false, "playable_ids": [5, 5], "sync": { } } } })";
  });
  const DesktopReduction reduction = engine_.apply(std::nullopt, 3, {{"kind", "stop"}});
  EXPECT_EQ(reduction.data,
            R"({"account_id":7,"can_play_selected":false,"companions":[{"character_id":5,)"
            R"("phase":"stopping"}],"generation":18446744073709551615,"pets":[],)"
            R"("playable_ids":[5,5],"selected_id":5,"sync":{}})");
  // This is 2^64 - 1, the largest uint64_t. A detour through a double would round it to 2^64, so
  // the exact match shows it stayed an integer.
  EXPECT_EQ(reduction.snapshot.generation, 18446744073709551615ULL);
  EXPECT_EQ(reduction.effects, Dictionary({{"restore", nullptr}}));
}

// The text stops after the colon. No request is recorded, so the state is parsed before the engine
// is called.
TEST_F(CoreDesktopApplicationEngineTest, RethrowsStateBytesThatAreNotJsonWithoutCallingTheEngine) {
  EXPECT_THROW(engine_.apply(std::string("{\"account_id\":"), 0, {{"kind", "stop"}}),
               platform::json::ParseError);
  EXPECT_TRUE(test_engine::with([](test_engine::Script& s) { return s.requests.empty(); }));
}

TEST_F(CoreDesktopApplicationEngineTest, AnEventTheReducerRefusesIsInvalidResponseWithoutItsCode) {
  try {
    engine_.apply(std::nullopt, 0, {{"kind", "no_such_event"}});
    // FAIL returns from the test without throwing, so the catch below sees only what apply throws.
    FAIL() << "accepted";
  } catch (const engine_bridge::APIError& error) {
    EXPECT_EQ(error, engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse));
  }
}

}  // namespace
}  // namespace engine_bridge

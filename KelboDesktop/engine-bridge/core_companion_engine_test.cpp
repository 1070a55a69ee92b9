/*
 * Runs CoreCompanionEngine against the engine behind test_engine, which records requests and can
 * be given a scripted reply. The tests look at both ends of a call: the request as it was sent,
 * through lastRequest() or the raw text, and the result or error that finish() brings back from
 * the actor's thread. Where no reply is scripted the expected values follow from the engine's own
 * planner rules.
 */
#include "engine-bridge/core_companion_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/json/decoding.h"
#include "testing/event_loop.h"

namespace engine_bridge {
namespace {

using engine_bridge::APIError;
using platform::json::Json;
using testing_support::finish;

// Adjacent literals join into one JSON object, which is then spliced into an event as its
// "identity".
const char* const kIdentity =
    R"({"account_id":1,"character_id":2,"figure_id":3,"content_environment":"production",)"
    R"("scene_key":"home","revision":"r1"})";

// Needs at least one recorded request, since back() on an empty list is undefined. The parsed copy
// stays valid when later calls add requests.
Json lastRequest() {
  return test_engine::with(
      [](test_engine::Script& s) { return platform::json::parse(s.requests.back()); });
}

class CoreCompanionEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { test_engine::reset(); }
  CoreCompanionEngine engine_{test_engine::api()};
};

TEST_F(CoreCompanionEngineTest, ApplySendsAnEmptyStateWhenThereIsNoneAndKeepsTheStateAsText) {
  const std::string event = std::string(R"({"kind":"target","identity":)") + kIdentity + "}";
  const PlannerReply reply = finish(engine_.apply(std::nullopt, 7, event));

  // Compares trees, so the order of keys does not matter here; the exact text is checked with the
  // second request.
  EXPECT_EQ(lastRequest(),
            Json({{"state", Json::object()}, {"generation", 7}, {"event", Json::parse(event)}}));
  ASSERT_TRUE(reply.state);
  EXPECT_EQ(platform::json::parse(*reply.state)["generation"], 7);
  EXPECT_TRUE(reply.value.is_object());
  EXPECT_FALSE(reply.value.contains("state"));
  // The planner's state goes back in with the next event, byte for byte.
  const PlannerReply next = finish(engine_.apply(*reply.state, 7, R"({"kind":"revoke"})"));
  const std::string sent =
      test_engine::with([](test_engine::Script& s) { return s.requests.back(); });
  // Compared as text because a state that had been parsed and written again could equal the old
  // one as a tree and still differ in its bytes.
  EXPECT_EQ(sent, R"({"event":{"kind":"revoke"},"generation":7,"state":)" + *reply.state + "}");
  EXPECT_TRUE(next.state);
}

TEST_F(CoreCompanionEngineTest, ApplyRefusesStateOrEventThatIsNotOneContainerWithoutCallingIt) {
  struct Case {
    const char* state;
    const char* event;
  };
  // Both arguments are tried in the bad role, with the other one kept valid so that it cannot be
  // the cause of the error.
  const Case cases[] = {
      {"{", "{}"},
      {"{}", "7"},
      {"", "{}"},
      // Text that would spill out of its place in the request.
      {R"({}, "generation": 9)", "{}"},
      {"{}", R"({"kind":"revoke"}},"x":{)"},
      {R"({"a":"}")", "{}"},
      {R"({"a":[1}])", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(finish(engine_.apply(std::string(c.state), 1, c.event)),
                 platform::json::ParseError)
        << c.state << " " << c.event;
  }
  // The framing checks come before the call, so not one of these cases may leave a request behind.
  EXPECT_TRUE(test_engine::with([](test_engine::Script& s) { return s.requests.empty(); }));
}

TEST_F(CoreCompanionEngineTest, DelaysDrawFreshEntropyAndWriteNegativeNumbersAsZero) {
  const CoreCompanionEngine::Delays first = finish(engine_.delays(5000, -3, -1));
  const Json timing = lastRequest()["timing"];
  EXPECT_EQ(timing["attempt"], 0);
  EXPECT_EQ(timing["server_min_ms"], 0);
  EXPECT_EQ(timing["elapsed_ms"], 5000);
  EXPECT_TRUE(timing["entropy"].is_number_unsigned());
  // From the engine's rule: the state delay lies in [192 s, 288 s], the
  // preparation delay of a first attempt is 3 s.
  EXPECT_GE(first.state, 192000);
  EXPECT_LE(first.state, 288000);
  EXPECT_EQ(first.preparation, 3000);

  // The arguments are the same as before, so the entropy is the part that must differ; two random
  // 64-bit draws practically never coincide.
  finish(engine_.delays(5000, -3, -1));
  EXPECT_NE(lastRequest()["timing"]["entropy"], timing["entropy"]);
}

TEST_F(CoreCompanionEngineTest, DelaysCapAnAttemptTheEngineCouldNotRead) {
  // 5000000000 does not fit in 32 bits and is sent as 4294967295. The preparation delay comes back
  // as 300000 ms even though the minimum passed in is 500000.
  const CoreCompanionEngine::Delays delays = finish(engine_.delays(0, 5'000'000'000, 500'000));
  EXPECT_EQ(lastRequest()["timing"]["attempt"], 4294967295u);
  EXPECT_EQ(delays.preparation, 300000);
}

TEST_F(CoreCompanionEngineTest, DelaysAndCacheCompleteRefuseValuesOfAnotherShape) {
  struct Case {
    const char* value;
    bool delays;  // else cacheComplete
  };
  // The fourth case is 2^63, one more than int64_t can hold, so it is an integer that fails only
  // when decoded. The third lacks a delay, and the arrays and bare values have no members to find.
  const Case cases[] = {
      {R"({"state_ms":1000,"preparation_ms":2.5})", true},
      {R"({"state_ms":1000,"preparation_ms":2000,"note":"x"})", true},
      {R"({"state_ms":1000})", true},
      {R"({"state_ms":9223372036854775808,"preparation_ms":1})", true},
      {R"([1000,2000])", true},
      {R"({"complete":1})", false},
      {R"({"done":true})", false},
      {R"(true)", false},
  };
  for (const Case& c : cases) {
    test_engine::with([&](test_engine::Script& s) {
      // The envelope around the value is proper, so a refusal can only come from the shape of the
      // value.
      s.reply = std::string(R"({"value":)") + c.value + R"(,"version":1})";
    });
    try {
      if (c.delays) {
        finish(engine_.delays(0, 0, 0));
      } else {
        finish(engine_.cacheComplete("[]", {}));
      }
      ADD_FAILURE() << c.value << " accepted";
    } catch (const APIError& error) {
      EXPECT_EQ(error, APIError(APIError::Kind::invalidResponse)) << c.value;
    }
  }
  // The counterpart to the refusals: a well-formed pair passes along the same path.
  test_engine::with([](test_engine::Script& s) {
    s.reply = R"({"value":{"state_ms":1000,"preparation_ms":2000},"version":1})";
  });
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(finish(engine_.delays(0, 0, 0)), (CoreCompanionEngine::Delays{1000, 2000}));
}

TEST_F(CoreCompanionEngineTest, CacheCompleteAsksTheEngineAboutTheWorkingSet) {
  const std::string clips =
      R"([{"video_id":"LA","start_pose":"A","end_pose":"A","kind":"loop","base_weight":5,)"
      R"("max_consecutive_plays":1},{"video_id":"T1","start_pose":"A","end_pose":"B",)"
      R"("kind":"transition","base_weight":0,"max_consecutive_plays":1}])";
  // The ids are ready in another order than the clips are listed, and the set still counts as
  // complete; without LA it does not.
  EXPECT_TRUE(finish(engine_.cacheComplete(clips, {"T1", "LA"})));
  EXPECT_EQ(lastRequest()["ready"], Json({"T1", "LA"}));
  EXPECT_FALSE(finish(engine_.cacheComplete(clips, {"T1"})));
}

TEST_F(CoreCompanionEngineTest, BlocksItsOwnThreadNotTheCaller) {
  EngineApi recording = test_engine::api();
  // The lambda below captures nothing, so what it records has to live in static storage; atomic
  // because it is written on the actor's thread and read on this one.
  static std::atomic<std::thread::id> calledOn;
  recording.companionCall = [](const uint8_t* request, size_t len) {
    calledOn = std::this_thread::get_id();
    return kelbo_companion_call(request, len);
  };
  // The engine holds a reference to recording, which is declared first and therefore destroyed
  // after it.
  CoreCompanionEngine engine(recording);
  finish(engine.cacheComplete("[]", {}));
  EXPECT_NE(calledOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace engine_bridge

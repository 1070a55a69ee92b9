// The envelope checks and limits shared by the three stateless wrappers,
// side by side: what each makes of the same reply, and where each draws
// its request and reply limits.
#include "engine-bridge-core/stateless_call.h"

#include <gtest/gtest.h>

#include <string>

#include "engine-bridge-core/foundation_contract.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/core_companion_engine.h"
#include "engine-bridge/core_desktop_application_engine.h"
#include "testing/event_loop.h"

namespace engine_bridge {
namespace {

using engine_bridge::APIError;
using platform::json::Json;
using testing_support::finish;

enum class Outcome { ok, invalidRequest, invalidResponse, parseError, decodingError };

// Runs the call and turns the way it ended into a value that tables can compare. Exceptions of
// other types are not caught and fail the test by escaping.
template <typename Call>
Outcome outcomeOf(Call&& call) {
  try {
    call();
    return Outcome::ok;
  } catch (const APIError& error) {
    // The engine's own code never reaches the error.
    EXPECT_EQ(error, APIError(error.kind()));
    if (error.kind() == APIError::Kind::invalidRequest) return Outcome::invalidRequest;
    if (error.kind() == APIError::Kind::invalidResponse) return Outcome::invalidResponse;
  } catch (const platform::json::ParseError&) {
    return Outcome::parseError;
  } catch (const platform::json::DecodingError&) {
    return Outcome::decodingError;
  }
  // Reached only by an APIError of some other kind. The failure is already recorded, so the value
  // returned just completes the function.
  ADD_FAILURE() << "unexpected error";
  return Outcome::ok;
}

// A reducer state that decodes as a snapshot, as the engine writes it.
const std::string kFreshState =
    R"({"account_id":0,"available":[],"can_play_selected":false,"client_session_key":"",)"
    R"("companions":[],"generation":0,"pets":[],"playable_ids":[],"remote_content":false,)"
    R"("selected_id":null,"sync":{}})";

struct Wrappers {
  Outcome foundation;
  Outcome companion;
  Outcome desktop;
};

// Sends one small request through each wrapper, with new engine objects each time so that no state
// passes between cases. The companion's result is waited for inside outcomeOf, so an error counts
// whether it comes from apply or from finish.
Wrappers outcomesFor() {
  CoreCompanionEngine companion(test_engine::api());
  CoreDesktopApplicationEngine desktop(test_engine::api());
  return {outcomeOf([] {
            FoundationContract::call(platform::json::Dictionary{{"operation", "prepare"}},
                                     test_engine::api());
          }),
          outcomeOf([&] { finish(companion.apply(std::nullopt, 1, R"({"kind":"revoke"})")); }),
          outcomeOf([&] {
            desktop.apply(std::nullopt, 0, {{"kind", "stop"}});
          })};
}

class StatelessCall : public ::testing::Test {
 protected:
  // The scripted engine is shared by the tests, and the call counts below assume a fresh start.
  void SetUp() override { test_engine::reset(); }
  // Each reply the engine hands out must be given back with the length it came with, also when the
  // wrapper rejects it. Checking here covers the failing cases of every test in the fixture.
  void TearDown() override {
    test_engine::with([](test_engine::Script& s) {
      EXPECT_TRUE(s.outstanding.empty()) << "a reply was not handed back";
      EXPECT_EQ(s.badFrees, 0) << "a reply was handed back with another length";
    });
  }
};

TEST_F(StatelessCall, EachWrapperRefusesWhatIsNotItsEnvelopeWithItsOwnKind) {
  using O = Outcome;
  struct Case {
    std::optional<std::string> reply;  // none: no reply at all
    Wrappers expected;
  };
  const std::string fine = R"({"value":{"state":)" + kFreshState + R"(,"effects":{}},"version":1})";
  // Expected outcomes are in the order foundation, companion, desktop. Text that does not parse, a
  // bare 5 included, is a parse error for all three. Once parsed, the version must be the integer
  // 1: 2, "1" and 1.0 are refused, by the foundation as invalidRequest and by the others as
  // invalidResponse. They differ on "value": the companion takes anything, even null, the
  // foundation wants an object, and the desktop wants an object holding both a state and an
  // effects object. An empty state object passes that check and fails only when decoded as a
  // snapshot.
  const Case cases[] = {
      {std::nullopt, {O::invalidResponse, O::invalidResponse, O::invalidResponse}},
      {"", {O::invalidResponse, O::invalidResponse, O::invalidResponse}},
      {"not json", {O::parseError, O::parseError, O::parseError}},
      {"5", {O::parseError, O::parseError, O::parseError}},
      {R"({"value":{},"version":1} x)", {O::parseError, O::parseError, O::parseError}},
      {R"({"error":"input_limit","version":1})",
       {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"({"value":{},"version":2})", {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"({"value":{},"version":"1"})",
       {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"({"value":{},"version":1.0})",
       {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"({"value":{}})", {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"({"version":1})", {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"([{"value":{},"version":1}])",
       {O::invalidRequest, O::invalidResponse, O::invalidResponse}},
      {R"({"value":[1,2],"version":1})", {O::invalidRequest, O::ok, O::invalidResponse}},
      {R"({"value":"text","version":1})", {O::invalidRequest, O::ok, O::invalidResponse}},
      {R"({"value":null,"version":1})", {O::invalidRequest, O::ok, O::invalidResponse}},
      {R"({"value":{"effects":{}},"version":1})", {O::ok, O::ok, O::invalidResponse}},
      {R"({"value":{"state":)" + kFreshState + R"(},"version":1})",
       {O::ok, O::ok, O::invalidResponse}},
      {R"({"value":{"state":)" + kFreshState + R"(,"effects":[]},"version":1})",
       {O::ok, O::ok, O::invalidResponse}},
      {R"({"value":{"state":{},"effects":{}},"version":1})", {O::ok, O::ok, O::decodingError}},
      {fine, {O::ok, O::ok, O::ok}},
  };
  for (const Case& c : cases) {
    // Both fields are set in each round, or the missing reply of the first case would carry over
    // to the rest.
    test_engine::with([&](test_engine::Script& s) {
      s.reply = c.reply;
      s.nullReply = !c.reply;
    });
    const Wrappers outcomes = outcomesFor();
    const std::string name = c.reply.value_or("(no reply)");
    EXPECT_EQ(outcomes.foundation, c.expected.foundation) << name;
    EXPECT_EQ(outcomes.companion, c.expected.companion) << name;
    EXPECT_EQ(outcomes.desktop, c.expected.desktop) << name;
  }
}

// A reply of `size` bytes with a proper envelope for all three wrappers.
std::string replyOfSize(size_t size) {
  // Ends inside an open string, which the tail closes together with the value and the envelope.
  const std::string head =
      R"({"version":1,"value":{"effects":{},"state":)" + kFreshState + R"(,"pad":")";
  const std::string tail = "\"}}";
  // The size must be at least that of head and tail together, as the unsigned subtraction would
  // wrap around below that.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(StatelessCall, CompanionAndDesktopBoundTheirRepliesAndTheFoundationDoesNot) {
  using O = Outcome;
  struct Case {
    size_t size;
    Wrappers expected;
  };
  // Sizes lie on both sides of each limit, which is inclusive: the desktop still takes kFourMiB
  // and the companion kEightMiB.
  const Case cases[] = {
      {kFourMiB, {O::ok, O::ok, O::ok}},
      {kFourMiB + 1, {O::ok, O::ok, O::invalidResponse}},
      {kEightMiB, {O::ok, O::ok, O::invalidResponse}},
      {kEightMiB + 1, {O::ok, O::invalidResponse, O::invalidResponse}},
  };
  for (const Case& c : cases) {
    test_engine::with([&](test_engine::Script& s) { s.reply = replyOfSize(c.size); });
    const Wrappers outcomes = outcomesFor();
    EXPECT_EQ(outcomes.foundation, c.expected.foundation) << c.size;
    EXPECT_EQ(outcomes.companion, c.expected.companion) << c.size;
    EXPECT_EQ(outcomes.desktop, c.expected.desktop) << c.size;
  }
}

// Counts the requests that got as far as the engine; one refused by a wrapper beforehand leaves
// the number unchanged.
size_t engineCalls() {
  return test_engine::with([](test_engine::Script& s) { return s.requests.size(); });
}

// Padding inside the event, which the reducers ignore, brings the request to
// `size` bytes.
Json paddedEvent(const Json& event, size_t size, size_t written) {
  Json padded = event;
  // `written` is the size of the request without padding, and the empty member with its comma
  // takes 9 bytes more. The desktop request below has 51 bytes, so it gets size - 60 letters. An x
  // needs no escaping, so each adds exactly one byte. The comma is right only for an event that
  // already has a member.
  padded["pad"] = std::string(size - written - std::string(R"(,"pad":"")").size(), 'x');
  return padded;
}

TEST_F(StatelessCall, RequestsUpToTheLimitReachTheEngineAndOneByteMoreDoesNot) {
  // Client foundation, bytes form: a real command padded with whitespace.
  const std::string command =
      R"({"operation":"prepare","context":{"app_env":"production","custom_platform":"macos",)"
      R"("custom_locale":"en","timezone":"Europe/Berlin","custom_app_version":"2.4.0",)"
      R"("build_number":"2040","device_id":"5f0c6a1e-device","session_id":"sess-0001",)"
      R"("auth_mode":"anonymous"},"request":{"method":"GET","path":"/api/v1/desktop/pets/list",)"
      R"("route":"/api/v1/desktop/pets/list","authenticated":false}})";
  // Whitespace after a JSON value is allowed, so the command keeps its meaning at any length.
  const std::string atLimit = command + std::string(kFourMiB - command.size(), ' ');
  EXPECT_EQ(FoundationContract::call(atLimit, test_engine::api()).at("method"), "GET");
  EXPECT_EQ(engineCalls(), 1u);
  EXPECT_EQ(outcomeOf([&] { FoundationContract::call(atLimit + " ", test_engine::api()); }),
            Outcome::invalidRequest);
  // Still one: the longer command was refused before the engine saw it. The count runs on through
  // the test, rising by one per wrapper.
  EXPECT_EQ(engineCalls(), 1u);

  // Desktop reducer: {"event":…,"generation":0,"state":{}}.
  CoreDesktopApplicationEngine desktop(test_engine::api());
  const Json stop{{"kind", "stop"}};
  // Rebuilds the request the wrapper is expected to write, where no earlier state becomes an empty
  // object, to learn its size without padding.
  const size_t desktopFrame =
      Json{{"event", stop}, {"generation", 0}, {"state", Json::object()}}.dump().size();
  const Json desktopAtLimit = paddedEvent(stop, kFourMiB, desktopFrame);
  EXPECT_EQ(desktop.apply(std::nullopt, 0, desktopAtLimit).snapshot.account_id, 0);
  EXPECT_EQ(engineCalls(), 2u);
  // Confirms the computed frame against the request really sent. If the wrapper wrote another
  // field, this would fail instead of the limit being tested at the wrong size.
  EXPECT_EQ(test_engine::with([](test_engine::Script& s) { return s.requests.back().size(); }),
            kFourMiB);
  const Json desktopOver = paddedEvent(stop, kFourMiB + 1, desktopFrame);
  EXPECT_EQ(outcomeOf([&] { desktop.apply(std::nullopt, 0, desktopOver); }),
            Outcome::invalidRequest);
  EXPECT_EQ(engineCalls(), 2u);

  // Companion planner.
  CoreCompanionEngine companion(test_engine::api());
  const Json target{{"kind", "target"},
                    {"identity",
                     {{"account_id", 1},
                      {"character_id", 2},
                      {"figure_id", 3},
                      {"content_environment", "production"},
                      {"scene_key", "home"},
                      {"revision", "r1"}}}};
  // The generation must be the one passed to apply, since its digits count towards the size.
  const size_t companionFrame =
      Json{{"event", target}, {"generation", 1}, {"state", Json::object()}}.dump().size();
  // The companion takes its event as text, unlike the desktop, hence the dump.
  const std::string companionAtLimit = paddedEvent(target, kEightMiB, companionFrame).dump();
  const PlannerReply reply = finish(companion.apply(std::nullopt, 1, companionAtLimit));
  // Stops the test here if there is no state, because the next line dereferences it.
  ASSERT_TRUE(reply.state);
  EXPECT_EQ(platform::json::parse(*reply.state)["generation"], 1);
  EXPECT_EQ(engineCalls(), 3u);
  const std::string companionOver = paddedEvent(target, kEightMiB + 1, companionFrame).dump();
  EXPECT_EQ(outcomeOf([&] { finish(companion.apply(std::nullopt, 1, companionOver)); }),
            Outcome::invalidRequest);
  EXPECT_EQ(engineCalls(), 3u);
}

// Only the upper limit is enforced before the call. Empty text is passed on, and the error comes
// from judging the reply, hence invalidResponse and not invalidRequest.
TEST_F(StatelessCall, AnEmptyRequestReachesTheEngineAndEndsAsInvalidResponse) {
  EXPECT_EQ(outcomeOf([] { FoundationContract::call(std::string_view(), test_engine::api()); }),
            Outcome::invalidResponse);
  // The record holds exactly one request, and it is empty.
  EXPECT_EQ(test_engine::with([](test_engine::Script& s) { return s.requests; }),
            std::vector<std::string>{""});
}

}  // namespace
}  // namespace engine_bridge

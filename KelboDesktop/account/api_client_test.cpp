// The client's own steps with the real engine, over a transport that hands
// back the answers a test queues (replies the real transport cannot give, a
// reply over 2 MiB with its status, each transport failure). The exchange
// over real HTTPS is in api_client_wire_test.cpp.
#include "account/api_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <variant>

#include "account/api_client_fixture.h"
#include "testing/event_loop.h"

namespace account {
namespace {

using fixture::EngineSeam;
using fixture::errorOf;
using fixture::HeldCredentials;
using fixture::Hold;
using fixture::Reports;
using platform::async::CancellationToken;
using platform::json::Json;
using testing_support::finish;
using Kind = engine_bridge::APIError::Kind;

// Has no trailing slash, so a request's URL is this text followed directly by the endpoint's path.
constexpr const char* kOrigin = "https://api.kelbo.test";

// A record that cannot be made from JSON null.
struct Pet {
  int64_t id = 0;
  // required() fails when "id" is absent or is not a number, and it does not convert: "7" as a
  // string is refused. The client turns that failure into invalidResponse with the reply's status.
  static Pet decode(const platform::json::Decoder& decoder) {
    return Pet{decoder.required<int64_t>("id")};
  }
};

// Answers are used up front to back, one per execute(). A request nobody queued an answer for ends
// as a network error instead of hanging the event loop, so a surplus attempt shows up as a wrong
// outcome.
class QueuedTransport final : public HTTPTransport {
 public:
  // One queued outcome, either a reply or the error to throw. With a hold, the outcome is
  // delivered only after the hold is released. The hold is borrowed, so it must outlive the
  // exchange.
  struct Answer {
    std::variant<HTTPResponse, engine_bridge::APIError> result;
    Hold* hold = nullptr;
  };

  QCoro::Task<HTTPResponse> execute(HTTPRequest request, CancellationToken token) override {
    // Recorded before anything can throw or suspend, so the list also counts attempts that failed,
    // were cancelled or found the queue empty.
    requests.push_back(request);
    if (answers.empty()) throw engine_bridge::APIError(Kind::network);
    // Copied and popped before the coroutine may suspend: a second request made meanwhile then
    // takes the next answer, and nothing here refers to a queue that others may change.
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.hold) {
      // Cancelling releases the hold, which is what wakes this coroutine; without it a cancelled
      // request would wait until the test let go. The registration is a local so that it spans the
      // co_await.
      auto registration = token.onCancel([hold = answer.hold] { hold->release(); });
      co_await answer.hold->wait();
      // The wait ends in the same way for a release by the test and one by the cancellation, so
      // the token decides. Without this check a cancelled exchange would deliver its queued reply.
      if (token.isCancelled()) throw engine_bridge::APIError(Kind::canceled);
    }
    if (const auto* error = std::get_if<engine_bridge::APIError>(&answer.result)) throw *error;
    co_return std::get<HTTPResponse>(answer.result);
  }
  // Only notes the call. A held answer is still delivered after close(), which lets a test bring a
  // reply back to a client that has closed.
  void close() override { closed = true; }

  void reply(int64_t status, std::string body, Hold* hold = nullptr) {
    answers.push_back({HTTPResponse{status, QByteArray::fromStdString(body)}, hold});
  }
  // The error carries no status, since no reply was received.
  void failWith(Kind kind) { answers.push_back({engine_bridge::APIError(kind), nullptr}); }

  std::deque<Answer> answers;
  std::vector<HTTPRequest> requests;
  bool closed = false;
};

// The defaults the tests build on: the path doubles as the route, the body is an empty JSON
// object, the request needs a bearer token, and a rejection is not retried. Tests that need
// otherwise change the returned endpoint.
APIEndpoint<Json> post(std::string path = "/api/v1/desktop/pets/list") {
  return APIEndpoint<Json>(Method::post, path, path, std::string("{}"));
}

// The client holds references to the transport, credentials and clock below, so a test can reset
// or reprogram them by assigning to them in place, before or after client() has built the client.
class APIClientTest : public ::testing::Test {
 protected:
  // The seam's replies are static and would leak into the next test. The reset also checks that
  // each made-up reply was handed back.
  void TearDown() override { EngineSeam::reset(); }

  // Builds a new client in place of the previous one; captures, reports and invalidations carry on
  // unless the test clears them. When the constructor throws for a bad origin, client_ is left
  // empty and must not be used. The pool is not set, so engine work runs on the default utility
  // pool.
  APIClient& client(std::optional<std::string> origin = kOrigin) {
    APIClient::Environment environment;
    // Virtual time stands still until a test advances it, which is why the expected reports
    // elsewhere can demand a duration of exactly 0.
    environment.uptime = &clock;
    // Passes through to the real engine except for operations a test has given a reply.
    environment.engine = &EngineSeam::api();
    client_.emplace(
        std::move(origin), transport, credentials,
        fixture::fixedContext(fixture::signedInContext(), &captures), reports.observer(),
        [this](ClientCredentials::Invalidation invalidation) -> QCoro::Task<void> {
          invalidations.push_back(invalidation);
          co_return;
        },
        environment);
    return *client_;
  }

  // The error a request ended with, or none when it succeeded.
  template <typename Reply>
  std::optional<engine_bridge::APIError> outcomeOf(APIEndpoint<Reply> endpoint) {
    // Runs the event loop until the request ends. client() must have succeeded first.
    return errorOf(client_->send(std::move(endpoint)));
  }

  platform::async::VirtualClock clock;
  QueuedTransport transport;
  HeldCredentials credentials;
  Reports reports;
  int captures = 0;
  std::vector<ClientCredentials::Invalidation> invalidations;
  // Declared last so that it is destroyed first, while the objects it refers to still exist.
  std::optional<APIClient> client_;
};

TEST_F(APIClientTest, AcceptsOnlyAnHTTPSOriginWithoutPathQueryOrUserAsWritten) {
  const struct {
    const char* origin;
    bool accepted;
  } cases[] = {
      {"https://api.kelbo.test", true},
      {"https://127.0.0.1:8443/", true},
      {"https://[::1]:8443", true},
      {"HTTPS://api.kelbo.test", false},
      {"Https://api.kelbo.test", false},
      {"http://api.kelbo.test", false},
      {"https://", false},
      {"https:///api", false},
      {"https://user@api.kelbo.test", false},
      {"https://user:pw@api.kelbo.test", false},
      {"https://api.kelbo.test/v1", false},
      {"https://api.kelbo.test//", false},
      {"https://api.kelbo.test?x=1", false},
      {"https://api.kelbo.test/#top", false},
      {"https://api kelbo.test", false},
      {"api.kelbo.test", false},
      {"", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      ASSERT_NO_THROW(client(c.origin)) << c.origin;
      // Assigning keeps the object's address, so the client just built sees the emptied transport
      // and requests.at(0) belongs to this origin.
      transport = QueuedTransport();
      transport.reply(200, R"({"code":0,"data":1})");
      finish(client_->send(post()));
      // The endpoint's path takes the place of the origin's.
      EXPECT_EQ(transport.requests.at(0).url.toString().toStdString(),
                std::string(c.origin).substr(0, std::string(c.origin).find_last_not_of('/') + 1) +
                    "/api/v1/desktop/pets/list");
    } else {
      // The throw comes out of emplace() inside client(), so the failure line is reached only if
      // the origin was let through.
      try {
        client(c.origin);
        ADD_FAILURE() << c.origin << " was accepted";
      } catch (const engine_bridge::APIError& error) {
        EXPECT_EQ(error, engine_bridge::APIError(Kind::invalidRequest)) << c.origin;
      }
    }
  }
}

// Each way a request can end: the error it throws, and the one report it
// makes (or none when it ended at or before its first "prepare").
TEST_F(APIClientTest, EachExitIsReportedOnceWithItsOutcomeStatusAndCode) {
  // The JSON text is 22 bytes long, and 2097152 - 22 = 2097130 spaces bring the body to exactly
  // kMaxResponseBody. Trailing blanks are valid JSON, so the size alone matters: the case with one
  // more space, 2097153 bytes, must fail and still keep its status 201.
  const std::string atLimit =
      R"({"code":0,"data":null})" + std::string(APIClient::kMaxResponseBody - 22, ' ');
  // `given` prepares the transport and credentials, `report` is empty when none may be made, and
  // `sent` tells whether the transport was reached. The rows leave the report's route blank
  // because the loop fills it in from the endpoint.
  const struct Case {
    const char* name;
    std::function<void(QueuedTransport&, HeldCredentials&)> given;
    APIEndpoint<Json> endpoint;
    std::optional<engine_bridge::APIError> error;
    std::optional<HTTPRequestResult> report;
    bool sent = true;
  } cases[] = {
      {"success", [](auto& t, auto&) { t.reply(200, R"({"code":0,"data":{"n":1}})"); }, post(),
       std::nullopt, HTTPRequestResult{"success", "", "POST", 0, 200, std::nullopt}},
      {"business error", [](auto& t, auto&) { t.reply(200, R"({"code":1001,"message":"no"})"); },
       post(), engine_bridge::APIError(Kind::business, 200, "1001"),
       HTTPRequestResult{"business_error", "", "POST", 0, 200, "1001"}},
      {"http error with a code", [](auto& t, auto&) { t.reply(404, R"({"code":1001})"); }, post(),
       engine_bridge::APIError(Kind::http, 404, "1001"),
       HTTPRequestResult{"http_error", "", "POST", 0, 404, "1001"}},
      {"http error without a code", [](auto& t, auto&) { t.reply(502, "<html>"); }, post(),
       engine_bridge::APIError(Kind::http, 502),
       HTTPRequestResult{"http_error", "", "POST", 0, 502, {}}},
      {"not JSON", [](auto& t, auto&) { t.reply(200, "ok"); }, post(),
       engine_bridge::APIError(Kind::invalidResponse, 200),
       HTTPRequestResult{"http_error", "", "POST", 0, 200, {}}},
      {"reply at the limit is classified", [&](auto& t, auto&) { t.reply(200, atLimit); }, post(),
       std::nullopt, HTTPRequestResult{"success", "", "POST", 0, 200, {}}},
      {"reply over the limit", [&](auto& t, auto&) { t.reply(201, atLimit + " "); }, post(),
       engine_bridge::APIError(Kind::responseTooLarge, 201),
       HTTPRequestResult{"http_error", "", "POST", 0, 201, {}}},
      {"reply not UTF-8",
       [](auto& t, auto&) { t.reply(200, "{\"code\":0,\"data\":\"\xC3\x28\"}"); }, post(),
       engine_bridge::APIError(Kind::invalidResponse, 200),
       HTTPRequestResult{"http_error", "", "POST", 0, 200, {}}},
      {"surrogate in UTF-8",
       [](auto& t, auto&) { t.reply(200, "{\"code\":0,\"data\":\"\xED\xA0\x80\"}"); }, post(),
       engine_bridge::APIError(Kind::invalidResponse, 200),
       HTTPRequestResult{"http_error", "", "POST", 0, 200, {}}},
      {"timeout", [](auto& t, auto&) { t.failWith(Kind::timeout); }, post(),
       engine_bridge::APIError(Kind::timeout), HTTPRequestResult{"timeout", "", "POST", 0, {}, {}}},
      {"network", [](auto& t, auto&) { t.failWith(Kind::network); }, post(),
       engine_bridge::APIError(Kind::network),
       HTTPRequestResult{"network_error", "", "POST", 0, {}, {}}},
      {"transport busy", [](auto& t, auto&) { t.failWith(Kind::busy); }, post(),
       engine_bridge::APIError(Kind::busy),
       HTTPRequestResult{"request_setup_error", "", "POST", 0, {}, {}}},
      {"transport closed", [](auto& t, auto&) { t.failWith(Kind::closed); }, post(),
       engine_bridge::APIError(Kind::closed), HTTPRequestResult{"canceled", "", "POST", 0, {}, {}}},
      {"transport too large", [](auto& t, auto&) { t.failWith(Kind::responseTooLarge); }, post(),
       engine_bridge::APIError(Kind::responseTooLarge),
       HTTPRequestResult{"http_error", "", "POST", 0, {}, {}}},
      {"401 on an unauthenticated endpoint",
       [](auto& t, auto&) { t.reply(401, R"({"code":401})"); },
       [] {
         // Without a bearer token there is no session to reject, so a 401 here must not expire
         // anything. The HTTP status alone decides: the body's code 401 appears neither in the
         // error nor in the report.
         auto e = post("/api/v1/desktop/auth/refresh");
         e.authenticated = false;
         return e;
       }(),
       engine_bridge::APIError(Kind::unauthenticated, 401),
       HTTPRequestResult{"http_error", "", "POST", 0, 401, {}}},
      {"code 401 in a 200 on an unauthenticated endpoint",
       [](auto& t, auto&) { t.reply(200, R"({"code":401})"); },
       [] {
         // The same rejection carried in a 200: now the code is what rejects, so it is kept as
         // "401" in both places and the outcome is business_error.
         auto e = post("/api/v1/desktop/auth/refresh");
         e.authenticated = false;
         return e;
       }(),
       engine_bridge::APIError(Kind::unauthenticated, 200, "401"),
       HTTPRequestResult{"business_error", "", "POST", 0, 200, "401"}},
      {"no access token", [](auto&, auto& c) { c.token.reset(); }, post(),
       engine_bridge::APIError(Kind::unauthenticated),
       HTTPRequestResult{"request_setup_error", "", "POST", 0, {}, {}}, false},
      {"GET with an empty body", [](auto&, auto&) {},
       APIEndpoint<Json>(Method::get, "/api/v1/desktop/pets", "/api/v1/desktop/pets",
                         std::string()),
       engine_bridge::APIError(Kind::invalidRequest),
       HTTPRequestResult{"request_setup_error", "", "GET", 0, {}, {}}, false},
      {"path refused by the engine", [](auto&, auto&) {}, post("/api/v1//pets"),
       engine_bridge::APIError(Kind::invalidRequest), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh state for each row, assigned in place. The observer writes to the `reports` member
    // itself, so it too survives the assignment.
    transport = QueuedTransport();
    credentials = HeldCredentials();
    reports = Reports();
    client();
    // Runs after the client was built, which works because the client reads the credentials and
    // the transport only when a request is made.
    c.given(transport, credentials);
    EXPECT_EQ(outcomeOf(c.endpoint), c.error);
    std::vector<HTTPRequestResult> expected;
    if (c.report) {
      expected.push_back(*c.report);
      expected.back().route = c.endpoint.route;
    }
    // Comparing whole lists catches a second report as well as a wrong or missing one.
    EXPECT_EQ(reports.results, expected);
    EXPECT_EQ(transport.requests.size(), c.sent ? 1u : 0u);
    // Admission must be given back on each of these exits; a count left behind would use up the
    // request limit and keep idle() waiting.
    EXPECT_EQ(client_->active(), 0);
    // Not cleared between rows, so an expiry in an earlier row would show here too.
    EXPECT_TRUE(invalidations.empty());
  }
}

TEST_F(APIClientTest, ASuccessDecodesItsDataAndNullDataFailsForARecord) {
  client();
  transport.reply(200, R"({"code":0,"data":{"id":7}})");
  EXPECT_EQ(finish(client_->send(APIEndpoint<Pet>(Method::post, "/pets", "/pets", "{}"))).id, 7);

  // The engine classifies both of these replies as successes; it is the decoding into Pet that
  // fails, after the status is known.
  transport.reply(200, R"({"code":0,"data":null})");
  EXPECT_EQ(outcomeOf(APIEndpoint<Pet>(Method::post, "/pets", "/pets", "{}")),
            engine_bridge::APIError(Kind::invalidResponse, 200));
  transport.reply(200, R"({"code":0,"data":{"id":"7"}})");
  EXPECT_EQ(outcomeOf(APIEndpoint<Pet>(Method::post, "/pets", "/pets", "{}")),
            engine_bridge::APIError(Kind::invalidResponse, 200));
  ASSERT_EQ(reports.results.size(), 3u);
  // The report follows the decoding, not the engine's verdict: a success that cannot be decoded
  // counts as http_error, with its status 200 and no business code.
  EXPECT_EQ(reports.results[1].outcome, "http_error");
  EXPECT_EQ(reports.results[1].status, 200);
  EXPECT_EQ(reports.results[1].businessCode, std::nullopt);
}

TEST_F(APIClientTest, WithoutAnOriginAPreparedRequestIsReportedAsDisabled) {
  client(std::nullopt);
  EXPECT_EQ(outcomeOf(post()), engine_bridge::APIError(Kind::disabled));
  // One report shows that the request got past "prepare" before the absent origin stopped it; the
  // transport was not touched.
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "request_setup_error");
  EXPECT_TRUE(transport.requests.empty());
}

TEST_F(APIClientTest, AClosedClientRefusesAtOnceWithoutAReport) {
  client().close();
  EXPECT_TRUE(transport.closed);
  EXPECT_EQ(outcomeOf(post()), engine_bridge::APIError(Kind::closed));
  EXPECT_EQ(client_->active(), 0);
  // With no request under way idle() finishes without waiting for anything.
  finish(client_->idle());
  EXPECT_TRUE(reports.results.empty());
  // The refusal comes before the context capture, which is why there is nothing to report with.
  EXPECT_EQ(captures, 0);
}

// The owner may let the client go once idle() resumed: not while a request
// is under way, which would come back to a client that is gone.
TEST_F(APIClientTest, ClosingWhileAReplyIsOnItsWayDropsItAsStaleAndIdleWaitsForIt) {
  client();
  Hold hold;
  transport.reply(200, R"({"code":0,"data":1})", &hold);
  auto task = client_->send(post());
  // Closing must happen while the exchange is inside the transport; closing sooner would test a
  // refusal at an earlier check.
  testing_support::runUntil([&] { return hold.waiting() == 1; });
  client_->close();
  bool idle = false;
  // The references are passed as parameters because the lambda is a temporary: captures would be
  // gone with it while the coroutine is still suspended, whereas parameters are kept in the
  // coroutine's frame.
  auto idleTask = [](APIClient& client, bool& resumed) -> QCoro::Task<void> {
    co_await client.idle();
    resumed = true;
  }(*client_, idle);
  // Gives a wrongly early resumption the turns it would need to show itself.
  testing_support::settle();
  EXPECT_FALSE(idle);
  hold.release();
  // The error is staleSession rather than closed: the exchange did succeed, and its reply was
  // dropped by the check that follows it. The report has no status because the dropped reply's 200
  // is not recorded.
  EXPECT_EQ(errorOf(std::move(task)), engine_bridge::APIError(Kind::staleSession));
  finish(std::move(idleTask));
  EXPECT_TRUE(idle);
  EXPECT_EQ(client_->active(), 0);
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "canceled");
  EXPECT_EQ(reports.results[0].status, std::nullopt);
}

// The unauthorized flow without a retry: one expiry, the handler awaited
// before the report, and the caller gets unauthenticated with the status.
TEST_F(APIClientTest, ARejectionWithoutRetryExpiresTheSessionAndAwaitsTheHandlerOnce) {
  // A client of its own, since the fixture's handler returns at once and this one must stay
  // suspended. The hold and the counter come before the client because the handler refers to them.
  Hold handler;
  int handled = 0;
  APIClient::Environment environment;
  environment.uptime = &clock;
  APIClient client(
      kOrigin, transport, credentials, fixture::fixedContext(fixture::signedInContext()),
      reports.observer(),
      [&](ClientCredentials::Invalidation invalidation) -> QCoro::Task<void> {
        ++handled;
        // The session starts at generation 1 and signing out raises it, so the handler is told 2,
        // the generation after the expiry.
        EXPECT_EQ(invalidation, (ClientCredentials::Invalidation{2, true}));
        co_await handler.wait();
      },
      environment);
  transport.reply(200, R"({"code":401,"message":"expired"})");
  auto task = client.send(post());
  // The handler is now waiting, so a report made before its end would already be in the list.
  testing_support::runUntil([&] { return handler.waiting() == 1; });
  EXPECT_TRUE(reports.results.empty()) << "reported before the handler returned";
  handler.release();
  EXPECT_EQ(errorOf(std::move(task)), engine_bridge::APIError(Kind::unauthenticated, 200, "401"));
  EXPECT_EQ(handled, 1);
  // retryAfterRefresh is off by default, so the rejection goes straight to the expiry.
  EXPECT_EQ(credentials.refreshes, 0);
  EXPECT_EQ(credentials.expiries, 1);
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "business_error");
}

TEST_F(APIClientTest, AnExpiryThatFindsTheSessionMovedOnCallsNoHandler) {
  client();
  auto endpoint = post();
  endpoint.retryAfterRefresh = true;
  transport.reply(401, "");
  credentials.refresher = [this]() -> std::string {
    // Another request expired the session meanwhile.
    ++credentials.version;
    throw engine_bridge::APIError(Kind::unauthenticated, 401);
  };
  EXPECT_EQ(outcomeOf(endpoint), engine_bridge::APIError(Kind::unauthenticated, 401));
  EXPECT_EQ(credentials.expiries, 1);
  EXPECT_TRUE(invalidations.empty());
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "http_error");
}

TEST_F(APIClientTest, ARefreshFailingOtherwiseEndsTheRequestWithoutExpiry) {
  client();
  auto endpoint = post();
  endpoint.retryAfterRefresh = true;
  transport.reply(401, "");
  // A refresh that could not reach anyone says nothing about the session's validity, so the user
  // stays signed in.
  credentials.refresher = []() -> std::string { throw engine_bridge::APIError(Kind::network); };
  EXPECT_EQ(outcomeOf(endpoint), engine_bridge::APIError(Kind::network));
  EXPECT_EQ(credentials.expiries, 0);
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "network_error");
  // Outcome and status come from different steps: the outcome from the failed refresh, the status
  // from the 401 that caused it.
  EXPECT_EQ(reports.results[0].status, 401);
}

// The difference is cut to milliseconds, not its two ends. If the clock began at 0, the second
// request runs from 999 to 1235566 microseconds: the difference, 1234567, gives 1234, while
// cutting each end first would give 1235 - 0 = 1235.
TEST_F(APIClientTest, DurationIsWholeMillisecondsOnTheUptimeClockFromAdmission) {
  client();
  for (const auto& [step, expected] :
       {std::pair{std::chrono::microseconds(999), uint64_t{0}},
        std::pair{std::chrono::microseconds(1234567), uint64_t{1234}}}) {
    Hold hold;
    transport.reply(200, R"({"code":0,"data":1})", &hold);
    auto task = client_->send(post());
    // The start time has been taken once the exchange is at its hold; advancing earlier could
    // leave the step out of the measured span.
    testing_support::runUntil([&] { return hold.waiting() == 1; });
    clock.advance(step);
    hold.release();
    finish(std::move(task));
    EXPECT_EQ(reports.results.back().durationMS, expected);
  }
}

TEST_F(APIClientTest, ACancelledTaskFailsAsCanceledAndKeepsTheStatusOfAnEarlierAttempt) {
  client();
  auto endpoint = post();
  endpoint.retryAfterRefresh = true;
  Hold hold;
  // The 401 leads to a refresh and a second attempt, and that attempt is the one held and
  // cancelled.
  transport.reply(401, "");
  transport.reply(200, R"({"code":0,"data":1})", &hold);
  CancellationToken token;
  auto task = client_->send(endpoint, token);
  testing_support::runUntil([&] { return hold.waiting() == 1; });
  // Reaches the transport through its onCancel callback, which lets the hold go; the test does not
  // release it itself.
  token.cancel();
  EXPECT_EQ(errorOf(std::move(task)), engine_bridge::APIError(Kind::canceled));
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "canceled");
  // The cancelled attempt brought no status, so the first attempt's 401 stays in the report.
  EXPECT_EQ(reports.results[0].status, 401);

  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(errorOf(client_->send(post(), cancelled)), engine_bridge::APIError(Kind::canceled));
  EXPECT_EQ(reports.results.size(), 1u) << "cancelled before its first prepare";
}

// Replies the engine never gives, through the engine seam.
TEST_F(APIClientTest, OutcomesTheEngineNeverGivesAreHandledAsTheirRulesSay) {
  // An unknown, missing or non-text outcome is an invalid response, and so is
  // "response_too_large", which the client does not accept from the engine. A business code that
  // is a number is left out of the error, which stays a business error. An empty envelope yields
  // an error without the status, unlike one that is merely not JSON.
  const struct {
    const char* operation;
    const char* envelope;
    std::optional<engine_bridge::APIError> error;
    bool reported;
  } cases[] = {
      {"response", R"({"value":{"outcome":"mystery"},"version":1})",
       engine_bridge::APIError(Kind::invalidResponse, 200), true},
      {"response", R"({"value":{"outcome":7},"version":1})",
       engine_bridge::APIError(Kind::invalidResponse, 200), true},
      {"response", R"({"value":{},"version":1})",
       engine_bridge::APIError(Kind::invalidResponse, 200), true},
      {"response", R"({"value":{"outcome":"response_too_large"},"version":1})",
       engine_bridge::APIError(Kind::invalidResponse, 200), true},
      {"response", R"({"value":{"outcome":"success"},"version":1})", std::nullopt, true},
      {"response", R"({"value":{"outcome":"business_error","business_error_code":9},"version":1})",
       engine_bridge::APIError(Kind::business, 200), true},
      {"response", "not json", engine_bridge::APIError(Kind::invalidResponse, 200), true},
      {"response", "", engine_bridge::APIError(Kind::invalidResponse), true},
      {"prepare", R"({"error":"invalid_context","version":1})",
       engine_bridge::APIError(Kind::invalidRequest), false},
      {"prepare", "", engine_bridge::APIError(Kind::invalidResponse), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.envelope);
    // Removes the previous row's reply, so a "prepare" row meets the real "response" operation and
    // the other way round, and checks that the reply was handed back.
    EngineSeam::reset();
    reports = Reports();
    client();
    EngineSeam::reply(c.operation, c.envelope);
    // The "prepare" rows fail before the transport and leave this answer queued; since each row
    // queues the same one, a leftover changes nothing.
    transport.reply(200, R"({"code":0,"data":{"n":1}})");
    EXPECT_EQ(outcomeOf(post()), c.error);
    EXPECT_EQ(reports.results.size(), c.reported ? 1u : 0u);
  }
}

TEST_F(APIClientTest, ASuccessWithoutDataDecodesFromNull) {
  client();
  // Stays in force for both requests below. The transport's bodies do not matter here, as the
  // made-up reply replaces the engine's reading of them.
  EngineSeam::reply("response", R"({"value":{"outcome":"success"},"version":1})");
  transport.reply(200, "{}");
  EXPECT_EQ(finish(client_->send(post())), Json(nullptr));
  transport.reply(200, "{}");
  // A missing "data" is decoded as null, which Json can hold and Pet cannot.
  EXPECT_EQ(outcomeOf(APIEndpoint<Pet>(Method::post, "/pets", "/pets", "{}")),
            engine_bridge::APIError(Kind::invalidResponse, 200));
}

// Header fields are the engine's only when every value is a string; the
// bearer then replaces any Authorization the engine named.
TEST_F(APIClientTest, HeaderFieldsComeFromAPrepareReplyWhoseValuesAreAllStrings) {
  // The front part of the reply's value; each case adds its headers and the closing braces, so the
  // reply with null headers ends in "headers":null},"version":1}.
  const std::string prepared = R"({"authenticated":true,"method":"POST","path":"/p","route":"/p",)";
  const struct {
    const char* headers;
    std::vector<std::pair<QByteArray, QByteArray>> expected;
  } cases[] = {
      {R"({"Accept":"application/json","authorization":"Basic eA=="})",
       {{"Accept", "application/json"}, {"Authorization", "Bearer access-token-1"}}},
      {R"({"Accept":"application/json","x-n":1})", {{"Authorization", "Bearer access-token-1"}}},
      {R"(["Accept"])", {{"Authorization", "Bearer access-token-1"}}},
      {"null", {{"Authorization", "Bearer access-token-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    transport = QueuedTransport();
    client();
    // Replaces the previous case's reply for "prepare". One value that is not a string discards
    // the whole set: with "x-n":1 even Accept is gone, yet the request is still sent with its
    // bearer.
    EngineSeam::reply(
        "prepare", R"({"value":)" + prepared + R"("headers":)" + c.headers + R"(},"version":1})");
    transport.reply(200, R"({"code":0,"data":1})");
    finish(client_->send(post()));
    ASSERT_EQ(transport.requests.size(), 1u);
    // Order counts in this comparison: the bearer comes last. The engine's lower-case
    // "authorization" must be gone, so the name is matched without regard to case.
    EXPECT_EQ(transport.requests[0].headers, c.expected);
  }
}

TEST_F(APIClientTest, TheContextIsCapturedOnceAndServesTheRetryAndTheReport) {
  client();
  auto endpoint = post();
  endpoint.retryAfterRefresh = true;
  transport.reply(401, "");
  transport.reply(200, R"({"code":0,"data":{"ok":true}})");
  EXPECT_EQ(finish(client_->send(endpoint)), Json({{"ok", true}}));
  // Two attempts, one capture: a context taken again for the retry could differ from the one the
  // report carries.
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(credentials.refreshes, 1);
  ASSERT_EQ(transport.requests.size(), 2u);
  // The bearer is the last header. The refresh derives the second token from version 1 + 1, hence
  // "access-token-2", which proves that the retry read the credentials again.
  EXPECT_EQ(transport.requests[0].headers.back().second, "Bearer access-token-1");
  EXPECT_EQ(transport.requests[1].headers.back().second, "Bearer access-token-2");
  ASSERT_EQ(reports.contexts.size(), 1u);
  EXPECT_EQ(reports.contexts[0], fixture::signedInContext());
  // The retry's reply replaces the 401 of the first attempt as the reported status.
  EXPECT_EQ(reports.results[0].status, 200);
}

}  // namespace
}  // namespace account

// The client over real HTTPS: the real transport against the local service
// on loopback, with the real engine. What reaches the wire is read from the
// service's request log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "account/api_client.h"
#include "account/api_client_fixture.h"
#include "account/https_transport.h"
#include "local_service.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace account {
namespace {

using fixture::errorOf;
using fixture::HeldCredentials;
using fixture::Hold;
using fixture::Reports;
using local_service::Step;
using platform::async::CancellationToken;
using platform::json::Json;
using testing_support::finish;
using Kind = engine_bridge::APIError::Kind;
using namespace std::chrono_literals;

constexpr const char* kPets = "/api/v1/desktop/pets/list";
constexpr int64_t kDemoAccount = 1001;

// The path doubles as the route, and the call is authenticated. `retryAfterRefresh` stays off by
// default, so a 401 ends the call unless a test asks for the retry.
APIEndpoint<Json> apiCall(bool retryAfterRefresh = false) {
  return APIEndpoint<Json>(Method::post, kPets, kPets, std::string("{}"), true, retryAfterRefresh);
}

// A plain path outside the API, where the service answers only what a test
// scripted and checks nothing.
APIEndpoint<Json> probe(Method method = Method::post, std::optional<std::string> body = "{}") {
  // Still authenticated by the endpoint's default, so a probe counts against the authenticated
  // limit unless a test clears the flag.
  return APIEndpoint<Json>(method, "/probe", "/probe", std::move(body));
}

// The service has room for 16 held requests and one more.
class APIClientWireTest : public testing_support::LocalServiceTest<20> {
 protected:
  // Needs the base set-up first, because both the request log and the minted session come from the
  // running service. One test also calls this again for each of its cases.
  void SetUp() override {
    LocalServiceTest::SetUp();
    // The log keeps growing while the service runs, so the count so far marks where this test's
    // own requests begin.
    logged_ = service_->requests().size();
    credentials.token = service_->mintSession(kDemoAccount).accessToken;
    // Mints a further session for the same account, so a refresh yields a token the service
    // accepts and that differs from the expired one.
    credentials.refresher = [] { return service_->mintSession(kDemoAccount).accessToken; };
  }

  // Builds the transport before the client, which is given a reference to it. Tests call it after
  // changing the idle time-out, as that is fixed when the transport is constructed.
  void start(std::chrono::milliseconds idleTimeout = 10s) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities instead of adding to them, so the TLS handshake succeeds
    // only with a certificate that chains to the local service's own.
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    transport = std::make_unique<URLSessionTransport>(tls, URLSessionTransport::kMaxResponseLimit,
                                                      idleTimeout);
    client = std::make_unique<APIClient>(
        service_->origin(), *transport, credentials,
        fixture::fixedContext(fixture::signedInContext()), reports.observer(),
        [this](ClientCredentials::Invalidation invalidation) -> QCoro::Task<void> {
          // Records the call and finishes without suspending, so tests can compare the exact list
          // of invalidations.
          invalidations.push_back(invalidation);
          co_return;
        });
  }

  // What reached the service during this test.
  std::vector<local_service::LoggedRequest> sent() const {
    // One local copy supplies both iterators; two calls to `requests()` could give iterators into
    // different containers. `logged_` must not exceed the log's size.
    const auto all = service_->requests();
    return {all.begin() + static_cast<ptrdiff_t>(logged_), all.end()};
  }

  // Log length at the start of the test, or of the current case where a loop moves it forward.
  size_t logged_ = 0;
  HeldCredentials credentials;
  Reports reports;
  std::vector<ClientCredentials::Invalidation> invalidations;
  // Declared before `client`, so it is destroyed after it: members go in reverse order, and the
  // client was built on this object.
  std::unique_ptr<URLSessionTransport> transport;
  std::unique_ptr<APIClient> client;
};

TEST_F(APIClientWireTest, TheEnginesHeadersAndTheBearerReachTheService) {
  start();
  service_->script(kPets, Step::success(R"({"pets":[{"id":1}]})"));
  EXPECT_EQ(finish(client->send(apiCall())), Json::parse(R"({"pets":[{"id":1}]})"));

  // A second session of the same account supplies the logout token. The reply is not scripted, so
  // the 200 checked below is the service's own answer to that token.
  const auto logout = service_->mintSession(kDemoAccount);
  auto signOut =
      APIEndpoint<Json>(Method::post, "/api/v1/desktop/auth/logout", "/api/v1/desktop/auth/logout",
                        R"({"logout_token":")" + logout.logoutToken + R"("})", false);
  finish(client->send(signOut));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  const auto& authenticated = requests[0];
  EXPECT_EQ(authenticated.method, "POST");
  EXPECT_EQ(authenticated.body, "{}");
  const std::pair<const char*, std::string> expected[] = {
      {"accept", "application/json"},
      {"content-type", "application/json"},
      {"x-app-version", "2.4.0"},
      {"x-device-id", "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F"},
      {"x-locale", "en"},
      {"x-platform", "macos"},
      {"x-zone-id", "Europe/Berlin"},
      {"authorization", "Bearer " + *credentials.token},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(authenticated.header(name), value) << name;
  EXPECT_EQ(authenticated.header("cookie"), std::nullopt);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  ASSERT_EQ(reports.results.size(), 2u);
  EXPECT_EQ(reports.results[1].outcome, "success");
}

TEST_F(APIClientWireTest, QueryNamesAndValuesStayDataOnTheWire) {
  start();
  service_->script("/probe", Step::success("1"));
  auto endpoint = probe(Method::get, std::nullopt);
  // One item for each encoding rule: separators inside a name or value are escaped, a plus sign
  // becomes %2B and a space %20, an absent value leaves the bare name, an empty one keeps its
  // equals sign, and other characters are escaped as UTF-8 bytes.
  endpoint.query = {{"a&b", "c=d"}, {"sum", "1+1 #x"}, {"flag", std::nullopt}, {"é", ""}};
  finish(client->send(endpoint));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].query, "a%26b=c%3Dd&sum=1%2B1%20%23x&flag&%C3%A9=");
}

// Each limit at its boundary: the request at the limit reaches the
// service, one byte or item more is refused before the wire and reported.
TEST_F(APIClientWireTest, EachRequestLimitHoldsAtItsBoundary) {
  start();
  const size_t originAndPath = service_->origin().size() + std::string("/probe").size();
  const auto urlOfLength = [&](size_t length) {
    auto endpoint = probe(Method::get, std::nullopt);
    // The 3 is for "?q=", so the whole URL has exactly `length` bytes. With an origin and path of
    // 30 bytes, a length of 8,192 gives 8,159 letters. A length below `originAndPath + 3` would
    // wrap around, as the arithmetic is unsigned.
    endpoint.query = {{"q", std::string(length - originAndPath - 3, 'v')}};
    return endpoint;
  };
  const auto items = [](size_t count) {
    auto endpoint = probe();
    // One-letter names without values keep the query short: 64 items make 127 bytes with their
    // separators, so only the item count can cause a refusal.
    for (size_t i = 0; i < count; ++i) endpoint.query.push_back({"k", std::nullopt});
    return endpoint;
  };
  const auto bytes = [](size_t count) {
    auto endpoint = probe();
    // For 8,193 the name gets 4,096 bytes and the value 4,097. Both characters are unreserved in
    // URLs, so percent-encoding does not lengthen them.
    endpoint.query = {{std::string(count / 2, 'n'), std::string(count - count / 2, '~')}};
    return endpoint;
  };
  const struct {
    const char* name;
    APIEndpoint<Json> endpoint;
    bool sent;
  } cases[] = {
      {"body at the limit", probe(Method::post, std::string(APIClient::kMaxRequestBody, 'b')),
       true},
      {"body over the limit", probe(Method::post, std::string(APIClient::kMaxRequestBody + 1, 'b')),
       false},
      {"GET without a body", probe(Method::get, std::nullopt), true},
      {"GET with an empty body", probe(Method::get, std::string()), false},
      {"64 query items", items(64), true},
      {"65 query items", items(65), false},
      // A query of 8,192 bytes always makes a URL over 8,192 bytes, so only
      // the refusal of the query rule can be seen.
      {"query of 8,193 bytes", bytes(8193), false},
      {"URL of 8,192 bytes", urlOfLength(8192), true},
      {"URL of 8,193 bytes", urlOfLength(8193), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused case never uses its scripted reply. Clearing first keeps that leftover from
    // answering a later case.
    service_->clearScript();
    service_->script("/probe", Step::success("null"));
    logged_ = service_->requests().size();
    // Assigned in place: the observer handed to the client in `start()` keeps reporting into this
    // same object, so the client need not be rebuilt for each case.
    reports = Reports();
    const auto error = errorOf(client->send(c.endpoint));
    ASSERT_EQ(reports.results.size(), 1u);
    if (c.sent) {
      EXPECT_EQ(error, std::nullopt);
      ASSERT_EQ(sent().size(), 1u);
      // An absent body and an empty one both arrive as 0 bytes; they differ only before the wire,
      // where a GET with an empty body is refused.
      EXPECT_EQ(sent()[0].body.size(), c.endpoint.body.value_or("").size());
      EXPECT_EQ(reports.results[0].outcome, "success");
    } else {
      EXPECT_EQ(error, engine_bridge::APIError(Kind::invalidRequest));
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(reports.results[0].outcome, "request_setup_error");
    }
  }
}

// 16 authenticated requests in flight fill the client: a 17th authenticated
// one is refused, an unauthenticated one still gets in, and with 17 active
// nothing more does. Refusals are not reported. Over HTTP/1.1 the transport
// opens only a few connections to the service (Qt's 6), so some requests
// are held there and the others wait in the transport.
TEST_F(APIClientWireTest, AdmitsSixteenAuthenticatedAndSeventeenRequestsInAll) {
  // All 16 replies share this gate, so a single release lets every one of them go.
  auto gate = std::make_shared<local_service::Gate>();
  for (int i = 0; i < 16; ++i) {
    Step step = Step::success("1");
    step.gate = gate;
    service_->script(kPets, step);
  }
  Hold contextHold;
  int contexts = 0;
  start();
  // Replaces the client made by `start()` but keeps its transport, so that the context supplier
  // can count its calls and hold one back. No invalidation handler is passed.
  client = std::make_unique<APIClient>(
      service_->origin(), *transport, credentials,
      [&]() -> QCoro::Task<account::ClientContext> {
        // The 17th request waits here, admitted but not yet prepared.
        if (++contexts == 17) co_await contextHold.wait();
        co_return fixture::signedInContext();
      },
      reports.observer());
  std::vector<QCoro::Task<Json>> held;
  // QCoro tasks run at once up to their first suspension, so all 16 requests have been admitted
  // when this loop ends, without the event loop having turned.
  for (int i = 0; i < 16; ++i) held.push_back(client->send(apiCall()));
  // Four is below the connection limit, so it can be reached while the gate is shut. Waiting for
  // all 16 would fail, since the held replies keep the connections occupied.
  ASSERT_TRUE(testing_support::runUntil([&] { return sent().size() >= 4; }));

  auto unauthenticated = probe();
  unauthenticated.authenticated = false;
  EXPECT_EQ(errorOf(client->send(apiCall())), engine_bridge::APIError(Kind::busy));
  // Suspends in the context supplier, so it stays active without reaching the wire. That is why
  // its reply can be scripted later, just before the hold is released.
  auto seventeenth = client->send(unauthenticated);
  EXPECT_EQ(client->active(), 17);
  EXPECT_EQ(errorOf(client->send(unauthenticated)), engine_bridge::APIError(Kind::busy));
  EXPECT_EQ(errorOf(client->send(apiCall())), engine_bridge::APIError(Kind::busy));
  // Nothing admitted has finished yet, so any entry here would have come from a refusal.
  EXPECT_TRUE(reports.results.empty());

  gate->release();
  for (auto& task : held) EXPECT_EQ(finish(std::move(task)), Json(1));
  service_->script("/probe", Step::success("2"));
  contextHold.release();
  EXPECT_EQ(finish(std::move(seventeenth)), Json(2));
  // 16 held requests and the unauthenticated one; the three refusals add nothing.
  EXPECT_EQ(reports.results.size(), 17u);
  EXPECT_EQ(client->active(), 0);
  // The refused requests never asked for a context, so admission is decided before preparation.
  EXPECT_EQ(contexts, 17);
}

TEST_F(APIClientWireTest, AnExpiredTokenIsRefreshedOnceAndTheRequestRetried) {
  start();
  // Copied now because the refresh replaces the held token.
  const std::string first = *credentials.token;
  service_->expireAccessTokens();
  // A single scripted reply is enough: the service rejects the expired token with its own 401 and
  // leaves the script for the retry.
  service_->script(kPets, Step::success(R"({"fresh":true})"));
  EXPECT_EQ(finish(client->send(apiCall(true))), Json::parse(R"({"fresh":true})"));

  EXPECT_EQ(credentials.refreshes, 1);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 401);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + first);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + *credentials.token);
  EXPECT_NE(first, *credentials.token);
  // Two exchanges give one report, carrying the final outcome and not the first 401.
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "success");
  EXPECT_EQ(reports.results[0].status, 200);
  EXPECT_TRUE(invalidations.empty());
}

// A session still rejected after its refresh, or one that may not be
// refreshed, is expired and the handler called once.
TEST_F(APIClientWireTest, ASessionStillRejectedIsExpiredAndTheHandlerCalledOnce) {
  const struct {
    const char* name;
    bool retryAfterRefresh;
    bool refreshRefused;
    engine_bridge::APIError error;
    int refreshes;
  } cases[] = {
      {"rejected again after the refresh", true, false,
       engine_bridge::APIError(Kind::unauthenticated, 401), 1},
      {"refresh refused", true, true, engine_bridge::APIError(Kind::unauthenticated), 1},
      {"not retried", false, false, engine_bridge::APIError(Kind::unauthenticated, 401), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each case, since the previous one left no token and revoked its sessions. It
    // also moves the log mark.
    SetUp();
    // Keeps the new token but starts the counters at zero. The refresher has to be set after this,
    // because the assignment replaces the whole object.
    credentials = HeldCredentials(credentials.token);
    credentials.refresher = [&c]() -> std::string {
      if (c.refreshRefused) throw engine_bridge::APIError(Kind::unauthenticated);
      // The retry is rejected by the script.
      return service_->mintSession(kDemoAccount).accessToken;
    };
    reports = Reports();
    invalidations.clear();
    start();
    service_->revokeSessions(kDemoAccount);
    // The refresh mints its session after the revocation, so the service would accept the new
    // token; the second 401 has to be scripted. The other two cases never reach a retry.
    if (!c.refreshRefused && c.retryAfterRefresh) service_->script(kPets, Step::expiredToken());
    EXPECT_EQ(errorOf(client->send(apiCall(c.retryAfterRefresh))), c.error);
    EXPECT_EQ(credentials.refreshes, c.refreshes);
    EXPECT_EQ(credentials.expiries, 1);
    EXPECT_EQ(invalidations, (std::vector<ClientCredentials::Invalidation>{{2, true}}));
    EXPECT_FALSE(credentials.token.has_value());
    ASSERT_EQ(reports.results.size(), 1u);
    EXPECT_EQ(reports.results[0].outcome, "http_error");
    // The reported status is that of the last reply, so it is 401 even where the refresh was
    // refused and the error itself carries no status.
    EXPECT_EQ(reports.results[0].status, 401);
  }
}

TEST_F(APIClientWireTest, ASignOutWhileTheReplyIsHeldDropsTheReplyAsStale) {
  start();
  auto gate = std::make_shared<local_service::Gate>();
  Step step = Step::success("1");
  step.gate = gate;
  service_->script(kPets, step);
  auto task = client->send(apiCall());
  // The request is logged while its reply is still held, which places the sign-out between the
  // two.
  ASSERT_TRUE(testing_support::runUntil([&] { return sent().size() == 1; }));
  credentials.signOut();
  gate->release();
  EXPECT_EQ(errorOf(std::move(task)), engine_bridge::APIError(Kind::staleSession));
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "canceled");
  // The service's successful reply is discarded, so its status is not reported either.
  EXPECT_EQ(reports.results[0].status, std::nullopt);
}

TEST_F(APIClientWireTest, EachWayTheExchangeEndsOverTheWire) {
  const struct {
    const char* name;
    Step step;
    // Absent where the call is expected to succeed.
    std::optional<engine_bridge::APIError> error;
    const char* outcome;
    // Absent where no complete reply arrived, even if its first bytes did.
    std::optional<int64_t> status;
    // Short only where the time-out is the case: a busy machine must not
    // turn another ending into one.
    std::chrono::milliseconds idleTimeout = 10s;
  } cases[] = {
      {"success", Step::success(R"({"n":1})"), std::nullopt, "success", 200},
      {"business error", Step::businessError("64001", "no"),
       engine_bridge::APIError(Kind::business, 200, "64001"), "business_error", 200},
      {"server error", Step::reply(503, "busy"), engine_bridge::APIError(Kind::http, 503),
       "http_error", 503},
      {"redirect not followed", Step::redirect(302, "https://127.0.0.1:1/elsewhere"),
       engine_bridge::APIError(Kind::http, 302), "http_error", 302},
      {"reply not UTF-8", Step::reply(200, "{\"code\":0,\"data\":\"\xFF\"}"),
       engine_bridge::APIError(Kind::invalidResponse, 200), "http_error", 200},
      {"null data", Step::success("null"), std::nullopt, "success", 200},
      {"connection lost within the reply",
       [] {
         // Qt sends a request again when a reused connection closes before
         // any answer, so the connection is lost after the first bytes.
         Step step = Step::success(R"({"n":1})");
         step.truncateAfter = 5;
         return step;
       }(),
       engine_bridge::APIError(Kind::network), "network_error", std::nullopt},
      {"no answer in time",
       [] {
         Step step = Step::success("1");
         // Far longer than the 200 ms idle time-out of this case, so the client gives up well
         // before the service answers.
         step.delay = 3s;
         return step;
       }(),
       engine_bridge::APIError(Kind::timeout), "timeout", std::nullopt, 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.idleTimeout);
    reports = Reports();
    service_->script(kPets, c.step);
    EXPECT_EQ(errorOf(client->send(apiCall())), c.error);
    ASSERT_EQ(reports.results.size(), 1u);
    EXPECT_EQ(reports.results[0].outcome, c.outcome);
    EXPECT_EQ(reports.results[0].status, c.status);
  }
}

TEST_F(APIClientWireTest, ACancelledRequestAbortsItsExchange) {
  start();
  auto gate = std::make_shared<local_service::Gate>();
  Step step = Step::success("1");
  step.gate = gate;
  service_->script(kPets, step);
  CancellationToken token;
  auto task = client->send(apiCall(), token);
  ASSERT_TRUE(testing_support::runUntil([&] { return sent().size() == 1; }));
  token.cancel();
  // The gate is still shut, so only the cancellation can have ended the task. Releasing it
  // afterwards lets the service finish with the held request.
  EXPECT_EQ(errorOf(std::move(task)), engine_bridge::APIError(Kind::canceled));
  gate->release();
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_EQ(reports.results[0].outcome, "canceled");
}

// Whatever the program writes through Qt's message handler while requests
// refresh, retry and expire, no token is in it, nor in an error's text.
std::vector<std::string>* capturedMessages = nullptr;

TEST_F(APIClientWireTest, NoTokenIsEverWrittenToTheLog) {
  std::vector<std::string> messages;
  // Qt takes a plain function pointer as message handler, so the lambda cannot capture; it finds
  // the vector through this global.
  capturedMessages = &messages;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        capturedMessages->push_back(message.toStdString());
      });
  start();
  std::vector<std::string> tokens = {*credentials.token};
  credentials.refresher = [&] {
    // Keeps every token handed out, so the search below covers the replaced ones as well as the
    // last.
    tokens.push_back(service_->mintSession(kDemoAccount).accessToken);
    return tokens.back();
  };
  service_->expireAccessTokens();
  service_->script(kPets, Step::success("1"));
  finish(client->send(apiCall(true)));
  service_->revokeSessions(kDemoAccount);
  // The first call refreshes and succeeds. This second one is rejected, refreshes again and meets
  // this scripted 401, which makes it fail with an error whose text can be searched.
  service_->script(kPets, Step::expiredToken());
  const auto error = errorOf(client->send(apiCall(true)));
  // Restored before the first assertion that can leave the test early, as the handler writes to a
  // vector local to this function.
  qInstallMessageHandler(previous);
  capturedMessages = nullptr;

  ASSERT_TRUE(error.has_value());
  messages.push_back(error->what());
  // One token from the set-up and one from each of the two refreshes; fewer would mean that a path
  // went unexercised.
  EXPECT_EQ(tokens.size(), 3u);
  for (const std::string& message : messages) {
    for (const std::string& token : tokens) {
      EXPECT_EQ(message.find(token), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace account

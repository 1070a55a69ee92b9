/*
 * Runs the transport against a local HTTPS service and checks how loads end: with an answer or
 * with a named error. A test scripts the service's replies for a path, starts a load, then turns
 * its own event loop until the coroutine has stored its outcome as text. Transports are built
 * inside the tests, because limit, time-outs and TLS configuration are fixed at construction and a
 * new transport has no connection to reuse. The service's request log and handshake count show
 * what reached the wire. Gates hold an answer back while a test cancels, closes or fills the
 * transport.
 */
#include "account/https_transport.h"

#include <gtest/gtest.h>

#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "engine-bridge-core/api_error.h"
#include "local_service.h"
#include "platform/network/tls_configuration.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace account {
namespace {

using local_service::Gate;
using local_service::Service;
using local_service::Step;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using testing_support::runUntil;
using testing_support::settle;
using namespace std::chrono_literals;

// What one execute() ended with, as one comparable text: "200, 5 bytes",
// "responseTooLarge", "CancellationError".
struct TransportOutcome {
  // Set last, once text is in place, so a test that sees it true can read the rest.
  bool done = false;
  std::string text;
  // Assigned only when execute() returned an answer; after an error it keeps its default value.
  HTTPResponse response;
};

// Starts the load without waiting for it; the coroutine runs on as the caller turns its event
// loop. The transport is held by reference and must outlive the load, while the outcome is shared,
// so either side may let go of it first.
std::shared_ptr<TransportOutcome> start(HTTPTransport& transport, HTTPRequest request,
                                        CancellationToken token = {}) {
  auto outcome = std::make_shared<TransportOutcome>();
  // The lambda captures nothing on purpose: the closure is gone at the end of this statement,
  // while parameters live in the coroutine's frame until it ends.
  [](HTTPTransport& transport, HTTPRequest request, CancellationToken token,
     std::shared_ptr<TransportOutcome> outcome) -> QCoro::Task<void> {
    // An exception of another type would skip setting done, and finish() would then report a load
    // that did not end.
    try {
      auto exchange = transport.execute(std::move(request), std::move(token));
      outcome->response = co_await std::move(exchange);
      outcome->text = std::to_string(outcome->response.status) + ", " +
                      std::to_string(outcome->response.body.size()) + " bytes";
    } catch (const engine_bridge::APIError& error) {
      outcome->text = error.what();
    } catch (const CancellationError&) {
      outcome->text = "CancellationError";
    }
    outcome->done = true;
  }(transport, std::move(request), std::move(token), outcome);
  return outcome;
}

// Turns the event loop instead of blocking, since execute() resumes its caller on this very
// thread. A load that never ends fails the expectation but still returns the outcome, so the test
// goes on with an empty text.
std::shared_ptr<TransportOutcome> finish(const std::shared_ptr<TransportOutcome>& outcome) {
  EXPECT_TRUE(runUntil([&] { return outcome->done; })) << "the load did not end";
  return outcome;
}

// The letters a to z over and over, so that index 26 is 'a' again. Comparing contents then shows
// most lost or reordered pieces, which a body of one repeated letter would hide.
std::string sizedBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

class HTTPSTransportTest : public testing_support::LocalServiceTest<24> {
 protected:
  // The base must go first: the trusted configuration is read from the CA file of the service it
  // starts. Teardown goes the other way round.
  static void SetUpTestSuite() {
    LocalServiceTest::SetUpTestSuite();
    trusted_ = new QSslConfiguration(platform::network::tlsConfiguration(service_->caPath()));
  }
  static void TearDownTestSuite() {
    delete trusted_;
    trusted_ = nullptr;
    LocalServiceTest::TearDownTestSuite();
  }

  static Service& service() { return *service_; }
  static const QSslConfiguration& trusted() { return *trusted_; }
  // The path is appended to the origin as it stands, so it has to begin with a slash.
  static QUrl url(const std::string& path) {
    return QUrl(QString::fromStdString(service_->origin() + path));
  }
  // With no body set, the transport uses Qt's own GET operation rather than a custom request.
  static HTTPRequest get(const std::string& path) { return HTTPRequest{url(path), "GET", {}, {}}; }
  // Matches the path without its query. Tests that use a path several times compare the count with
  // an earlier one.
  static size_t requestsTo(const std::string& path) {
    const auto all = service_->requests();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; });
  }

 private:
  static inline QSslConfiguration* trusted_ = nullptr;
};

// Needs no service: a transport starts its thread with its first load or connection, and none is
// made here.
TEST(URLSessionTransportLimit, IsClampedBetweenOneByteAndTwoMebibytes) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {std::numeric_limits<int64_t>::min(), 1},
      {-5, 1},
      {0, 1},
      {1, 1},
      {1000, 1000},
      {2097152, 2097152},
      {2097153, 2097152},
      {std::numeric_limits<int64_t>::max(), 2097152},
  };
  for (const auto& [given, limit] : cases) {
    EXPECT_EQ(URLSessionTransport(QSslConfiguration(), given).responseLimit(), limit) << given;
  }
}

TEST_F(HTTPSTransportTest, BodiesUpToTheLimitAreReturnedAndOneByteMoreIsRefused) {
  // The ways a body reaches the two size checks. An announced length can be refused at the
  // headers; a chunked body carries none, so only the running sum of received bytes can refuse it.
  enum class Delivery { announced, chunked, trickled, announcedMoreThanSent };
  struct Case {
    const char* name;
    int64_t limit;
    size_t size;
    Delivery delivery;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", 1000, 0, Delivery::announced, "200, 0 bytes"},
      {"announced at the limit", 1000, 1000, Delivery::announced, "200, 1000 bytes"},
      {"announced one more", 1000, 1001, Delivery::announced, "responseTooLarge"},
      {"chunked at the limit", 1000, 1000, Delivery::chunked, "200, 1000 bytes"},
      {"chunked one more", 1000, 1001, Delivery::chunked, "responseTooLarge"},
      {"trickled at the limit", 1000, 1000, Delivery::trickled, "200, 1000 bytes"},
      {"trickled one more", 1000, 1001, Delivery::trickled, "responseTooLarge"},
      {"limit 0 is one byte", 0, 1, Delivery::announced, "200, 1 bytes"},
      {"limit 0 refuses two", 0, 2, Delivery::chunked, "responseTooLarge"},
      {"refused at the headers", 1000, 10, Delivery::announcedMoreThanSent, "responseTooLarge"},
      {"default limit exactly", 2097152, 2097152, Delivery::announced, "200, 2097152 bytes"},
      {"default limit one more", 2097152, 2097153, Delivery::announced, "responseTooLarge"},
      {"default limit chunked one more", 2097152, 2097153, Delivery::chunked, "responseTooLarge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step step = Step::reply(200, sizedBody(c.size));
    step.chunked = c.delivery == Delivery::chunked || c.delivery == Delivery::trickled;
    // 1000 bytes make ten chunks of 100, and 1001 add an eleventh of a single byte, so the excess
    // arrives in a chunk of its own after the limit has been filled exactly.
    if (c.delivery == Delivery::trickled) {
      step.chunkSize = 100;
      step.trickle = 2ms;
    }
    // Ten bytes are sent but 1001 announced against a limit of 1000. The body itself would fit, so
    // responseTooLarge can only come from the headers.
    if (c.delivery == Delivery::announcedMoreThanSent) step.announcedLength = c.limit + 1;
    service().script("/t/sized", step);
    URLSessionTransport transport(trusted(), c.limit);
    const auto outcome = finish(start(transport, get("/t/sized")));
    EXPECT_EQ(outcome->text, c.expected);
    if (outcome->response.status == 200) {
      EXPECT_EQ(outcome->response.body.toStdString(), sizedBody(c.size));
    }
  }
}

// Qt reports many of these statuses as errors of the reply; the transport has to turn them back
// into answers with their bodies intact.
TEST_F(HTTPSTransportTest, EveryStatusIsAResponseAndNoRedirectIsFollowed) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    int status;
    Headers headers;
  };
  const Headers toTarget = {{"Location", "/t/redirect-target"}};
  const std::vector<Case> cases = {
      {200, {}},
      {201, {}},
      {204, {}},
      {301, toTarget},
      {302, toTarget},
      {303, toTarget},
      {307, toTarget},
      {308, toTarget},
      {302, {{"Location", "https://localhost:1/elsewhere"}}},
      {400, {}},
      {401, {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}}},
      {401, {{"WWW-Authenticate", "Basic realm=\"kelbo\""}}},
      {403, {}},
      {404, {}},
      {405, {}},
      {409, {}},
      {410, {}},
      {413, {}},
      {418, {}},
      {429, {{"Retry-After", "5"}}},
      {500, {}},
      {501, {}},
      {502, {}},
      {503, {}},
      {599, {}},
  };
  URLSessionTransport transport(trusted());
  for (const Case& c : cases) {
    // HTTP allows no body with a 204, so that case expects 0 bytes. Status 200 gives a body of 14
    // bytes and the text "200, 14 bytes".
    const std::string body = c.status == 204 ? "" : "{\"status\":" + std::to_string(c.status) + "}";
    SCOPED_TRACE(c.status);
    service().script("/t/status", Step::reply(c.status, body, c.headers));
    HTTPRequest request = get("/t/status");
    request.method = "POST";
    request.body = QByteArray("{}");
    const auto outcome = finish(start(transport, request));
    EXPECT_EQ(outcome->text,
              std::to_string(c.status) + ", " + std::to_string(body.size()) + " bytes");
    EXPECT_EQ(outcome->response.body.toStdString(), body);
  }
  // One request per case: neither a challenge, a Retry-After nor a server error made the transport
  // send again.
  EXPECT_EQ(requestsTo("/t/status"), cases.size());
  EXPECT_EQ(requestsTo("/t/redirect-target"), 0u);
}

// The two steps are answered in the order they were scripted. The first reply sets a cookie, so a
// transport that stored cookies would show it in the second request.
TEST_F(HTTPSTransportTest, SendsTheRequestAsGivenAndNeverACookie) {
  service().script("/t/wire",
                   Step::reply(200, "first", {{"Set-Cookie", "session=abc; Path=/; Secure"}}));
  service().script("/t/wire", Step::reply(200, "second"));
  URLSessionTransport transport(trusted());
  // The query holds an encoded ampersand: decoding it on the way would turn one value into two
  // parameters.
  HTTPRequest request{url("/t/wire?a=1&b=%26"),
                      "PUT",
                      {{"Content-Type", "application/json"}, {"x-zone-id", "Europe/Paris"}},
                      QByteArray("{\"k\":1}")};
  EXPECT_EQ(finish(start(transport, request))->text, "200, 5 bytes");
  EXPECT_EQ(finish(start(transport, request))->text, "200, 6 bytes");

  const auto logged = service().requests();
  // Stops the test before the index below, as size() - 2 is unsigned and would wrap around on a
  // shorter log.
  ASSERT_GE(logged.size(), 2u);
  for (const auto& seen : {logged[logged.size() - 2], logged.back()}) {
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.path, "/t/wire");
    EXPECT_EQ(seen.query, "a=1&b=%26");
    EXPECT_EQ(seen.body, "{\"k\":1}");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("x-zone-id"), "Europe/Paris");
    EXPECT_EQ(seen.header("cookie"), std::nullopt);
  }
}

TEST_F(HTTPSTransportTest, LoadFailuresAreNetworkErrorsNeverAShortBody) {
  // Listening without naming a port lets the system pick a free one. The probe closes at the end
  // of the block, which leaves a port number where nothing listens.
  uint16_t closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    closedPort = probe.serverPort();
  }
  Step cutShort = Step::reply(200, sizedBody(1000));
  cutShort.truncateAfter = 400;
  // 1500 bytes are announced and 1000 sent: the missing 500 must make the load fail rather than
  // return what came.
  Step lyingLength = Step::reply(200, sizedBody(1000));
  lyingLength.announcedLength = 1500;
  Step chunkedCutShort = Step::reply(200, sizedBody(100000));
  chunkedCutShort.chunked = true;
  chunkedCutShort.chunkSize = 1000;
  chunkedCutShort.truncateAfter = 50000;
  // The status 500 has arrived by the time the body breaks off, yet the load must end as a
  // failure, not as an answer with that status.
  Step errorCutShort = Step::reply(500, sizedBody(1000));
  errorCutShort.announcedLength = 1500;

  // Trusts no CA of the service and asks for no verification. The transport's constructor turns
  // peer verification back on, so this case must fail like the plain untrusted one.
  QSslConfiguration verificationOff = platform::network::tlsConfiguration(std::nullopt);
  verificationOff.setPeerVerifyMode(QSslSocket::VerifyNone);

  // Qt sends a request again, up to three times, when its connection closes
  // before any byte of the answer; the drop is scripted for every attempt.
  struct Case {
    const char* name;
    // Absent exactly where attempts is 0, so the scripting loop never dereferences an empty
    // optional.
    std::optional<Step> step;
    // Both the number of steps to script and the requests the service must log: 4 for a drop (the
    // first try and three repeats), 0 where the handshake or the connection fails before a request
    // is sent.
    size_t attempts;
    QSslConfiguration tls;
    QUrl url;
  };
  const std::vector<Case> cases = {
      {"dropped connection", Step::drop(), 4, trusted(), url("/t/fail")},
      {"body cut short", cutShort, 1, trusted(), url("/t/fail")},
      {"announced length not sent", lyingLength, 1, trusted(), url("/t/fail")},
      {"chunked body cut short", chunkedCutShort, 1, trusted(), url("/t/fail")},
      {"error status cut short", errorCutShort, 1, trusted(), url("/t/fail")},
      {"untrusted certificate", std::nullopt, 0, platform::network::tlsConfiguration(std::nullopt),
       url("/t/fail")},
      {"untrusted, verification asked off", std::nullopt, 0, verificationOff, url("/t/fail")},
      {"closed port", std::nullopt, 0, trusted(),
       QUrl(QStringLiteral("https://127.0.0.1:%1/t/fail").arg(closedPort))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes steps a previous case may have left, which would otherwise answer this one.
    service().clearScript();
    for (size_t i = 0; i < c.attempts; ++i) service().script("/t/fail", *c.step);
    const size_t before = requestsTo("/t/fail");
    URLSessionTransport transport(c.tls);
    EXPECT_EQ(finish(start(transport, HTTPRequest{c.url, "GET", {}, {}}))->text, "network");
    EXPECT_EQ(requestsTo("/t/fail") - before, c.attempts);
  }
}

// Qt answers a data: URL by itself, without error and without an HTTP status, which makes it a way
// to get such an answer without a server.
TEST_F(HTTPSTransportTest, AnAnswerWithoutHTTPStatusIsAnInvalidResponse) {
  URLSessionTransport transport(trusted());
  const HTTPRequest request{QUrl(QStringLiteral("data:text/plain,hello")), "GET", {}, {}};
  EXPECT_EQ(finish(start(transport, request))->text, "invalidResponse");
}

TEST_F(HTTPSTransportTest, TheSeventeenthLoadIsBusyWithoutReachingTheServer) {
  auto gate = std::make_shared<Gate>();
  Step held = Step::reply(200, "released");
  held.gate = gate;
  // One step for each load, so that all of them get the held answer.
  for (size_t i = 0; i < URLSessionTransport::kMaxPendingLoads; ++i) {
    service().script("/t/held", held);
  }
  URLSessionTransport transport(trusted());
  std::vector<std::shared_ptr<TransportOutcome>> loads;
  for (size_t i = 0; i < URLSessionTransport::kMaxPendingLoads; ++i) {
    loads.push_back(start(transport, get("/t/held")));
  }
  // A wait of zero merely asks the gate, leaving the time between questions to the event loop. The
  // limit counts registered loads, so the transport is full even if some have not reached the
  // service yet.
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }));

  EXPECT_EQ(finish(start(transport, get("/t/seventeenth")))->text, "busy");
  gate->release();
  for (const auto& load : loads) EXPECT_EQ(finish(load)->text, "200, 8 bytes");
  // A load leaves the pending table before its caller resumes, so once the sixteen have ended
  // there is room again. An unscripted path is answered with 404.
  EXPECT_EQ(finish(start(transport, get("/t/after")))->text.substr(0, 3), "404");
  EXPECT_EQ(requestsTo("/t/held"), URLSessionTransport::kMaxPendingLoads);
  EXPECT_EQ(requestsTo("/t/seventeenth"), 0u);
}

TEST_F(HTTPSTransportTest, CloseCancelsLoadsInFlightAndRefusesLaterOnes) {
  auto gate = std::make_shared<Gate>();
  Step held = Step::reply(200, "late");
  held.gate = gate;
  service().script("/t/closing", held);
  URLSessionTransport transport(trusted());
  const auto inFlight = start(transport, get("/t/closing"));
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }));

  // Returns after the network thread has aborted the load and ended; the caller still gets its
  // result through the event loop, in finish().
  transport.close();
  EXPECT_EQ(finish(inFlight)->text, "canceled");
  EXPECT_EQ(finish(start(transport, get("/t/closing")))->text, "closed");
  // A repeated close finds no session left and changes nothing.
  transport.close();
  gate->release();

  // Without a load there is no session to stop, but closing must still refuse what comes later.
  URLSessionTransport neverUsed(trusted());
  neverUsed.close();
  EXPECT_EQ(finish(start(neverUsed, get("/t/closing")))->text, "closed");
}

TEST_F(HTTPSTransportTest, CancellingTheCallerCancelsItsLoad) {
  auto gate = std::make_shared<Gate>();
  Step held = Step::reply(200, "late");
  held.gate = gate;
  service().script("/t/cancel", held);
  URLSessionTransport transport(trusted());

  CancellationToken during;
  const auto inFlight = start(transport, get("/t/cancel"), during);
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }));
  // Goes through the call's slot to its running reply, whose abort ends the load as canceled.
  during.cancel();
  EXPECT_EQ(finish(inFlight)->text, "canceled");
  gate->release();

  // Cancelled ahead of the call, the token ends it with CancellationError, not with an APIError,
  // and no request is sent.
  CancellationToken before;
  before.cancel();
  EXPECT_EQ(finish(start(transport, get("/t/cancelled-before"), before))->text,
            "CancellationError");
  EXPECT_EQ(requestsTo("/t/cancelled-before"), 0u);
}

// Cancels the caller's token in the window between the registration of
// its load and the load's start.
class CancellingTransport : public URLSessionTransport {
 public:
  using URLSessionTransport::URLSessionTransport;
  // Copies share one cancellation state, so cancelling this member reaches the call that was given
  // a copy.
  CancellationToken token;

 protected:
  // The slot holds no load yet, so this cancel only marks the slot. The following attach reports
  // the mark, and execute() flags the load before posting its start to the network thread.
  void loadRegistered() override { token.cancel(); }
};

// The second load is given a token of its own, since the transport's token stays cancelled after
// the first.
TEST_F(HTTPSTransportTest, ACancellationBeforeTheLoadExistsIsAppliedBeforeItStarts) {
  CancellingTransport transport(trusted());
  EXPECT_EQ(finish(start(transport, get("/t/never"), transport.token))->text, "canceled");

  // A later load on the same network thread has been answered, so the
  // first would have reached the server by now had it started.
  EXPECT_EQ(finish(start(transport, get("/t/later"), CancellationToken()))->text.substr(0, 3),
            "404");
  EXPECT_EQ(requestsTo("/t/never"), 0u);
}

TEST_F(HTTPSTransportTest, BothTimeOutsEndTheLoadWithTimeout) {
  auto gate = std::make_shared<Gate>();
  Step silent = Step::reply(200, "never in time");
  silent.gate = gate;
  // 200 chunks of 20 bytes, 5 ms apart, take about a second: far past a whole time of 150 ms,
  // while no gap comes near the idle time of 2 s.
  Step trickling = Step::reply(200, sizedBody(4000));
  trickling.chunked = true;
  trickling.chunkSize = 20;
  trickling.trickle = 5ms;
  // Each case sets one time-out short and the other far away, so the result shows which timer
  // ended the load.
  struct Case {
    const char* name;
    Step step;
    std::chrono::milliseconds idle;
    std::chrono::milliseconds whole;
  };
  const std::vector<Case> cases = {
      {"no answer within the idle time", silent, 150ms, 10s},
      {"steady progress past the whole time", trickling, 2s, 150ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().script("/t/slow", c.step);
    URLSessionTransport transport(trusted(), URLSessionTransport::kMaxResponseLimit, c.idle,
                                  c.whole);
    EXPECT_EQ(finish(start(transport, get("/t/slow")))->text, "timeout");
  }
  gate->release();
}

TEST_F(HTTPSTransportTest, DevelopmentTrustReachesTheServiceOnlyWithItsCAFile) {
  // A fresh directory, so the CA file named inside it does not exist.
  const QTemporaryDir empty;
  struct Case {
    std::filesystem::path ca;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {service().caPath(), "404"},
      {std::filesystem::path(empty.path().toStdString()) / "ca.pem", "net"},
      // A CA of its own that did not sign the service's certificate.
      {std::filesystem::path(KELBO_TESTDATA) / "../platform/network/testdata/ca.pem", "net"},
  };
  for (const Case& c : cases) {
    URLSessionTransport transport(platform::network::tlsConfiguration(c.ca));
    // Three characters tell the cases apart: "404" from an answer, "net" from "network".
    EXPECT_EQ(finish(start(transport, get("/t/trust")))->text.substr(0, 3), c.expected);
  }
}

// The connection opened ahead is the one the first load uses: the service
// sees no handshake but its own; without one, the load opens its own.
TEST_F(HTTPSTransportTest, FirstLoadUsesTheConnectionOpenedAhead) {
  // Both runs must end at one handshake more. If the load ignored the connection opened ahead, the
  // first run would count two.
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead);
    URLSessionTransport transport(trusted());
    const size_t before = service().handshakes();
    if (ahead) {
      transport.connectAhead(url("/"));
      // Waits for the handshake to be counted, so the load does not start before the connection
      // has reached the service.
      ASSERT_TRUE(runUntil([&] { return service().handshakes() > before; }));
    }
    EXPECT_EQ(finish(start(transport, get("/t/ahead")))->text.substr(0, 3), "404");
    EXPECT_EQ(service().handshakes(), before + 1);
  }
}

// close() and cancellations from another thread, at random moments, while
// loads connect, wait, read and end: every load ends once, with an answer
// or the error its interruption explains.
TEST_F(HTTPSTransportTest, CloseAndCancelRacingLoadsEndEveryLoadOnce) {
  // A fixed seed repeats the same delays on every run, though the threads may still interleave
  // differently.
  std::mt19937 random(20261212);
  Step trickling = Step::reply(200, sizedBody(2000));
  trickling.chunked = true;
  trickling.chunkSize = 400;
  trickling.trickle = 1ms;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    service().clearScript();
    for (int i = 0; i < 3; ++i) service().script("/t/race-slow", trickling);
    auto transport = std::make_unique<URLSessionTransport>(trusted());
    // Six separately constructed tokens; copies of a single one would all be cancelled together.
    std::vector<CancellationToken> tokens(6);
    std::vector<std::shared_ptr<TransportOutcome>> loads;
    for (size_t i = 0; i < tokens.size(); ++i) {
      loads.push_back(start(*transport, get(i % 2 ? "/t/race-slow" : "/t/race"), tokens[i]));
    }
    // Cancellation comes within 20 ms and the close less than 10 ms after it, so an interruption
    // may hit a load at its start, in its body or after its end.
    const auto cancelAfter = std::chrono::microseconds(random() % 20000);
    const auto closeAfter = cancelAfter + std::chrono::microseconds(random() % 10000);
    std::thread interrupter([&, cancelAfter, closeAfter] {
      std::this_thread::sleep_for(cancelAfter);
      // Even indices are the loads of /t/race; the slow ones at odd indices are interrupted by the
      // close alone.
      for (size_t i = 0; i < tokens.size(); i += 2) tokens[i].cancel();
      std::this_thread::sleep_for(closeAfter - cancelAfter);
      transport->close();
    });
    // Started while the interrupter may already be at work, so these can find the transport
    // closed. Ten loads in all stay below the limit of 16, which is why busy is not an accepted
    // ending.
    for (int i = 0; i < 4; ++i) loads.push_back(start(*transport, get("/t/race")));
    const bool ended = runUntil([&] {
      return std::all_of(loads.begin(), loads.end(), [](const auto& l) { return l->done; });
    });
    // Comes before the assertion, which returns from the test on failure: destroying a thread not
    // yet joined would terminate the program. The thread also uses the transport, which must not
    // be reset earlier.
    interrupter.join();
    ASSERT_TRUE(ended);
    for (const auto& load : loads) {
      // Cuts "200, 2000 bytes" down to "200"; an error's text has no comma and stays whole.
      const std::string kind = load->text.substr(0, load->text.find(','));
      EXPECT_TRUE(kind == "404" || kind == "200" || kind == "canceled" || kind == "closed")
          << load->text;
      // An answer that got through despite the interruptions must be complete, not cut at the
      // point where the close came.
      if (kind == "200") {
        EXPECT_EQ(load->response.body.toStdString(), sizedBody(2000));
      }
    }
    transport.reset();
    settle();
  }
}

}  // namespace
}  // namespace account

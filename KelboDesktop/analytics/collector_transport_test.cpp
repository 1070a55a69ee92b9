/*
 * Checks the HTTP transport against a real local service over TLS: what goes on the wire, and
 * which TelemetryResponse comes back. A test makes a transport that trusts the service's CA,
 * queues scripted steps for kPath where the collector's own answer is not wanted, and sends
 * through exchange(), which blocks until the completion has run. A failure below HTTP shows as
 * status 0. The service's request log can already hold entries when a test begins, so several
 * tests take a count first and compare with it.
 */
#include "analytics/collector_transport.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "platform/network/tls_configuration.h"
#include "testing/local_service_test.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;
using local_service::Step;

const std::string kPath = "/v2/event/list";

class CollectorTransportTest : public testing_support::LocalServiceTest<> {
 protected:
  static QUrl endpoint() { return QUrl(QString::fromStdString(service_->origin() + kPath)); }

  std::unique_ptr<CollectorHTTPTransport> transport(
      CollectorHTTPTransport::Timeouts timeouts = {}) {
    return std::make_unique<CollectorHTTPTransport>(
        endpoint(), platform::network::tlsConfiguration(service_->caPath()), timeouts);
  }

  // Sends and waits for the completion.
  static TelemetryResponse exchange(TelemetryTransport& transport, std::string body) {
    auto future = sendAsync(transport, std::move(body));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  static std::future<TelemetryResponse> sendAsync(TelemetryTransport& transport, std::string body) {
    // The completion holds the promise through a shared pointer, so the lambda stays copyable and
    // the promise lives on after this function returns. set_value throws on a second call, so one
    // send may complete only once.
    auto promise = std::make_shared<std::promise<TelemetryResponse>>();
    auto future = promise->get_future();
    transport.send(std::move(body),
                   [promise](TelemetryResponse response) { promise->set_value(response); });
    return future;
  }

  static size_t requestsTo(const std::string& path) {
    size_t count = 0;
    for (const auto& request : service_->requests()) count += request.path == path;
    return count;
  }
};

// The params value is itself JSON text inside a JSON string, hence the escaped quotes: tag "a"
// gives "{\"tag\":\"a\"}". The tag goes in as it is, so it must not contain quotes or backslashes.
std::string validItem(const std::string& tag) {
  return R"({"events":[{"event":"opened","local_time_ms":1700000000000,"params":"{\"tag\":\")" +
         tag +
         R"(\"}"}],"header":{"app_channel":"test","app_id":1,"app_name":"KELBO Desktop",)"
         R"("app_package":"app.kelbo","app_version":"","custom":{"app_env":"dev",)"
         R"("build_channel":"test","client_type":"desktop","device_id":"D"},"os_name":"mac"},)"
         R"("user":{"user_unique_id":"u"}})";
}

TEST_F(CollectorTransportTest, PostsTheBodyUnchangedWithItsHeadersAndKeepsNoCookie) {
  auto sender = transport();
  std::string body = "[" + validItem("a") + "," + validItem("b") + "]";
  auto before = service_->requests().size();
  auto first = exchange(*sender, body);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"e":0,"sc":2})");
  EXPECT_FALSE(first.retryAfter);
  auto second = exchange(*sender, "[" + validItem("c") + "]");
  EXPECT_EQ(second.status, 200);

  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), before + 2);
  // With `before` entries already logged, index `before` is this test's first request and `before
  // + 1` its second.
  const auto& request = requests[before];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kPath);
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("user-agent"), "KELBO-Desktop-Analytics/1");
  EXPECT_EQ(request.body, body);
  // Only the second request could show a kept cookie, since the first reply is the earliest that
  // could have set one on this transport.
  EXPECT_FALSE(requests[before + 1].header("cookie")) << "the service set one on each reply";
  auto items = service_->collectedItems();
  // The two batches stored a, b and c in that order, so the third from the end is a. The size
  // check keeps the subtraction from wrapping below zero; comparing parsed JSON ignores key order.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(items[items.size() - 3]), nlohmann::json::parse(validItem("a")));
}

TEST_F(CollectorTransportTest, RequestBodyLimit) {
  auto sender = transport();
  // The scripted reply stands in for the collector, so a body of spaces need not be valid JSON.
  service_->script(kPath, Step::reply(200, R"({"e":0})"));
  auto largest = exchange(*sender, std::string(CollectorHTTPTransport::kMaxRequestBytes, ' '));
  EXPECT_EQ(largest.status, 200);
  // Counted after the largest allowed body went out, so that one byte more must leave the number
  // unchanged.
  auto before = requestsTo(kPath);
  auto tooLarge = exchange(*sender, std::string(CollectorHTTPTransport::kMaxRequestBytes + 1, ' '));
  EXPECT_EQ(tooLarge, TelemetryResponse{});
  EXPECT_EQ(requestsTo(kPath), before) << "nothing went on the wire";
}

TEST_F(CollectorTransportTest, ReplyBodyLimitAnnouncedAndChunked) {
  struct Row {
    size_t bytes;
    bool chunked;
    int status;
  };
  // The limit is met at 65536 bytes and passed at 65537, both when the length is announced and
  // when the transport learns it only by adding up chunks.
  const std::vector<Row> rows = {
      {65536, false, 200}, {65537, false, 0}, {65536, true, 200}, {65537, true, 0}};
  auto sender = transport();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytes) + (row.chunked ? " chunked" : " announced"));
    Step step = Step::reply(200, std::string(row.bytes, 'x'));
    step.chunked = row.chunked;
    // At this size 65537 bytes make sixteen full chunks and one of a single byte, so it is the
    // last chunk that goes over.
    step.chunkSize = 4096;
    service_->script(kPath, step);
    auto response = exchange(*sender, "[]");
    EXPECT_EQ(response.status, row.status);
    if (row.status == 200) {
      EXPECT_EQ(response.body.size(), row.bytes);
    }
    EXPECT_LE(response.body.size(), CollectorHTTPTransport::kMaxResponseBytes);
  }
}

TEST_F(CollectorTransportTest, RedirectIsTheAnswerAndNeverFollowed) {
  auto sender = transport();
  // The target is on the same service, so a followed redirect would appear in its request log.
  service_->script(kPath, Step::redirect(302, service_->origin() + "/elsewhere"));
  auto response = exchange(*sender, "[]");
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(requestsTo("/elsewhere"), 0u);
}

TEST_F(CollectorTransportTest, RetryAfterIsAWholePlainNumber) {
  // The whole text must be a number: a sign or an exponent is accepted, while a space at either
  // end, an empty text or the date form gives no value. The range is not checked, so -3 comes
  // through as it is.
  const std::vector<std::pair<std::string, std::optional<double>>> rows = {
      {"120", 120.0},
      {"1.5", 1.5},
      {" 120", std::nullopt},
      {"120 ", std::nullopt},
      {"+5", 5.0},
      {"1e3", 1000.0},
      {"-3", -3.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
  };
  for (const auto& [text, seconds] : rows) {
    EXPECT_EQ(CollectorHTTPTransport::retryAfterSeconds(text), seconds) << "'" << text << "'";
  }
  // And as it arrives with an error status.
  auto sender = transport();
  // Steps queued for one path are used up in order, one for each request: the 503 answers the
  // first send and the 429 the second.
  service_->script(kPath, Step::reply(503, "", {{"Retry-After", "120"}}));
  service_->script(kPath, Step::reply(429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}));
  auto first = exchange(*sender, "[]");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.retryAfter, 120.0);
  auto second = exchange(*sender, "[]");
  EXPECT_EQ(second.status, 429);
  EXPECT_FALSE(second.retryAfter);
}

TEST_F(CollectorTransportTest, SecondSendWhileInFlightGetsTheEmptyResponse) {
  auto sender = transport();
  auto gate = std::make_shared<local_service::Gate>();
  Step held = Step::reply(200, R"({"e":0})");
  held.gate = gate;
  service_->script(kPath, held);
  auto first = sendAsync(*sender, "[]");
  // Once the service holds the reply, the first request is certainly in flight, so the next send
  // cannot slip in ahead of it.
  ASSERT_TRUE(gate->waitUntilHeld(5s));
  EXPECT_EQ(exchange(*sender, "[]"), TelemetryResponse{});
  gate->release();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  // The refused second send must not have disturbed the first, which still gets its own reply.
  EXPECT_EQ(first.get().status, 200);
}

TEST_F(CollectorTransportTest, CloseDuringASlowReplyGivesStatusZeroAndLaterSendsToo) {
  auto sender = transport();
  auto gate = std::make_shared<local_service::Gate>();
  Step held = Step::reply(200, R"({"e":0})");
  held.gate = gate;
  service_->script(kPath, held);
  auto first = sendAsync(*sender, "[]");
  ASSERT_TRUE(gate->waitUntilHeld(5s));
  sender->close();
  // The gate is still shut here, so it is close() and not the service's reply that completes the
  // send.
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().status, 0);
  EXPECT_EQ(exchange(*sender, "[]"), TelemetryResponse{});
  gate->release();
}

TEST_F(CollectorTransportTest, ShortTimeOuts) {
  // No byte for longer than the idle time-out.
  auto idle = transport({std::chrono::milliseconds(200), std::chrono::seconds(20)});
  // The first byte comes after 1500 ms, past the 200 ms idle limit but far below the 20 s for the
  // whole request, so only the idle limit can end it.
  Step slow = Step::reply(200, R"({"e":0})");
  slow.delay = 1500ms;
  service_->script(kPath, slow);
  EXPECT_EQ(exchange(*idle, "[]").status, 0);

  // Bytes keep coming, but the whole request takes too long.
  auto whole = transport({std::chrono::seconds(15), std::chrono::milliseconds(300)});
  // 64 single bytes, 50 ms apart, take about 3.2 s. No gap comes near the 15 s idle limit, so only
  // the 300 ms limit for the whole request can end it.
  Step trickle = Step::reply(200, std::string(64, 'x'));
  trickle.chunkSize = 1;
  trickle.trickle = 50ms;
  service_->script(kPath, trickle);
  EXPECT_EQ(exchange(*whole, "[]").status, 0);
}

TEST_F(CollectorTransportTest, UntrustedCertificateGivesStatusZero) {
  // Without the service's CA the TLS handshake fails before any HTTP is sent, so the service logs
  // no request.
  CollectorHTTPTransport untrusted(endpoint(), platform::network::tlsConfiguration(std::nullopt));
  auto before = requestsTo(kPath);
  EXPECT_EQ(exchange(untrusted, "[]").status, 0);
  EXPECT_EQ(requestsTo(kPath), before);
}

TEST_F(CollectorTransportTest, CollectorRefusesWrongRequests) {
  auto sender = transport();
  auto before = service_->collectedItems().size();
  // One bad item refuses the whole batch, the valid one included. The HTTP status is still 200, so
  // only a non-zero `e` in the reply tells.
  auto malformed = exchange(*sender, "[" + validItem("a") + R"(,{"events":[]}])");
  EXPECT_EQ(malformed.status, 200);
  EXPECT_NE(nlohmann::json::parse(malformed.body)["e"], 0);
  EXPECT_EQ(service_->collectedItems().size(), before) << "nothing of the batch stored";
  EXPECT_EQ(exchange(*sender, "{}").status, 400);
}

}  // namespace
}  // namespace analytics

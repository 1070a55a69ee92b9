// The provider with the real transport against the local service's
// collector, on a virtual clock: what is consumed arrives whole, and a
// retried batch is sent again after its Retry-After.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <deque>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "analytics-core/analytics_event.h"
#include "analytics-core/analytics_service.h"
#include "analytics-core/datafinder_provider.h"
#include "analytics-core/datafinder_provider_cases.h"
#include "analytics/collector_transport.h"
#include "build_paths.h"
#include "local_service.h"
#include "platform/network/tls_configuration.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The transports' endpoint and the scripted steps must name the same path, or a step would never
// meet its request.
const std::string kCollectorPath = "/v2/event/list";

// A local service keeping its state in `state`, its log dropped.
std::unique_ptr<local_service::Service> startService(const QTemporaryDir& state) {
  // The service is given the path only, so `state` has to outlive it: the directory is removed
  // when the QTemporaryDir is destroyed.
  local_service::Options options;
  options.world = KELBO_LOCAL_SERVICE_WORLD;
  options.state = state.path().toStdString();
  options.logLine = [](const std::string&) {};
  return local_service::Service::start(options);
}

// One local service for the provider's cases, started on first use.
local_service::Service& sharedService() {
  // Function statics are destroyed in reverse order, so the service ends before its directory is
  // removed.
  static QTemporaryDir state;
  static auto service = startService(state);
  return *service;
}

// A provider's settings for delivery to `service`'s collector through the
// real transport, its outbox in `outbox`, its time on `clock`.
DataFinderProvider::Options collectorSettings(const local_service::Service& service,
                                              const QTemporaryDir& outbox,
                                              platform::async::VirtualClock& clock) {
  DataFinderProvider::Options settings;
  settings.directory = outbox.path().toStdString() + "/datafinder";
  settings.appID = 10004821;
  settings.package = "app.kelbo.desktop";
  settings.transport = std::make_shared<CollectorHTTPTransport>(
      QUrl(QString::fromStdString(service.origin() + kCollectorPath)),
      platform::network::tlsConfiguration(service.caPath()));
  // Only a pointer is stored, so the clock must outlive every provider made from these settings.
  settings.clock = &clock;
  return settings;
}

// The real transport to the local service's collector. A request goes on
// the wire when the test answers it, with the service scripted to give
// that answer (or its collector's own, for accept()).
class ServiceTransport final : public testing::ControllableTransport {
 public:
  explicit ServiceTransport(local_service::Service& service)
      : service_(service),
        real_(QUrl(QString::fromStdString(service.origin() + kCollectorPath)),
              platform::network::tlsConfiguration(service.caPath())) {
    // The service is shared by the provider's cases, and a step left over from an earlier one
    // would answer this transport's first request.
    service_.clearScript();
  }

  void send(std::string body, Completion completion) override {
    std::lock_guard lock(mutex_);
    // Nothing is sent yet. The body is copied into the lasting record before it is moved into the
    // queue; the other order would record an empty text.
    bodies_.push_back(body);
    waiting_.push_back({std::move(body), std::move(completion)});
  }
  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    // Called without the lock, since closing may run completions, and one that came back into this
    // object would block on the mutex, which is not recursive.
    real_.close();
  }
  bool reply(TelemetryResponse response) override { return forward(stepFor(response)); }
  // Without a step the service's collector handles the request itself, so the batch is checked and
  // stored as usual.
  bool accept() override { return forward(std::nullopt); }
  size_t sent() const override {
    std::lock_guard lock(mutex_);
    // Counts what was handed over since construction, answered or not; waiting() counts only what
    // still has no answer.
    return bodies_.size();
  }
  size_t waiting() const override {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  std::vector<std::string> bodies() const override {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  bool closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  static local_service::Step stepFor(const TelemetryResponse& response) {
    if (response.status == 0) {
      // No usable answer: a body cut short. (A connection dropped before
      // any answer is retried by the network layer on a fresh one.)
      auto cut = local_service::Step::reply(200, std::string(64, 'x'));
      cut.truncateAfter = 1;
      return cut;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (response.retryAfter) {
      std::ostringstream text;
      // A stream writes 120.0 as "120" and 1.5 as "1.5", where std::to_string would pad both to
      // six decimals.
      text << *response.retryAfter;
      headers.emplace_back("Retry-After", text.str());
    }
    return local_service::Step::reply(response.status, response.body, headers);
  }

  // Answers the oldest waiting request and returns once its completion has run, so a test can
  // check the effects straight away. False means that nothing was waiting, and then no step is
  // queued either.
  bool forward(std::optional<local_service::Step> step) {
    std::pair<std::string, Completion> request;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      // Taken out under the lock but sent after it is released: the completion may hand over the
      // next batch through send(), which locks the same mutex.
      request = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Queued before the request goes out, so that it is in place when the request arrives.
    if (step) service_.script(kCollectorPath, *step);
    auto done = std::make_shared<std::promise<void>>();
    real_.send(request.first, [completion = request.second, done](TelemetryResponse response) {
      // The completion runs before the promise is set; otherwise forward() could return while the
      // provider is still handling the response.
      completion(std::move(response));
      done->set_value();
    });
    EXPECT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
    return true;
  }

  local_service::Service& service_;
  CollectorHTTPTransport real_;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, Completion>> waiting_;
  std::vector<std::string> bodies_;
  bool closed_ = false;
};

}  // namespace

namespace testing {

// Runs the parameterised provider cases once more with ServiceTransport. Each call of the maker
// gives a new transport, but all of them talk to the one shared service. The leading :: is needed
// because analytics::testing hides GoogleTest's own namespace here.
INSTANTIATE_TEST_SUITE_P(LocalService, DataFinderProviderTest,
                         ::testing::Values(TransportMaker{
                             "local_service",
                             [] { return std::make_shared<ServiceTransport>(sharedService()); }}),
                         [](const auto&) { return std::string("local_service"); });

}  // namespace testing

namespace {

TEST(DataFinderDelivery, RecordsReachTheCollectorAcrossARetry) {
  QTemporaryDir state, outbox;
  auto service = startService(state);
  const std::string& path = kCollectorPath;
  // Only one step is queued, so the first request gets the 503 and the retry reaches the collector
  // itself.
  service->script(path, local_service::Step::reply(503, "", {{"Retry-After", "600"}}));

  platform::async::VirtualClock clock;
  const auto start = std::chrono::system_clock::now();
  DataFinderProvider::Options settings = collectorSettings(*service, outbox, clock);
  // Wall time is the real start plus the virtual time passed, so advancing the one clock moves
  // both. The lambda refers to `clock` and `start`, which are declared before the provider and so
  // outlive it.
  settings.wallClock = [&] {
    return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now());
  };
  // A constant draw keeps the run repeatable.
  settings.random = [] { return 0.5; };
  DataFinderProvider provider(settings);

  std::vector<AnalyticsRecord> records;
  for (int i = 0; i < 20; ++i) {
    Json data = {
        {"context", {{"app_env", "test"}, {"device_id", "D-1"}, {"custom_platform", "macos"}}},
        {"event_name", "pet_opened"},
        {"params", {{"index", i}}},
        {"event_id", "E" + std::to_string(i)},
        {"occurred_at_ms", 1}};
    // Replaces the 1 above with the start of the test in milliseconds since 1970, so that the
    // records are as old as the provider's wall clock says.
    data["occurred_at_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    records.push_back({"product", data.dump()});
  }
  provider.setOnline(true);
  provider.consume(records);
  ASSERT_TRUE(service->waitForRequests(1, path, 10s));
  // Wait for the reply to be applied: the back-off then lies 600 s ahead.
  auto waitUntil = [&](auto done) {
    // Polls in real time for at most 1000 × 10 ms, about ten seconds, because the reply comes over
    // a real connection that the virtual clock does not drive.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(waitUntil([&] { return provider.state().failures == 1; }));
  // One second short of the 600 s asked for, the log must still hold a single request; the second
  // that follows makes the retry due.
  clock.advance(599s);
  provider.state();
  EXPECT_EQ(service->requests().size(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(service->waitForRequests(2, path, 10s));
  ASSERT_TRUE(waitUntil([&] { return provider.state().storedEvents == 0; }));

  auto items = service->collectedItems();
  // Exactly 20 and not 40: the scripted 503 kept the first attempt from the collector, so each
  // record is stored once, in the order it was consumed.
  ASSERT_EQ(items.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    auto item = Json::parse(items[i]);
    // Made of the client type, the record's app_env and its device_id: "desktop", "test" and
    // "D-1".
    EXPECT_EQ(item["user"]["user_unique_id"], "desktop:test:D-1");
    EXPECT_EQ(item["header"]["app_id"], 10004821);
    // params arrives as JSON text inside the item, so it takes a second parse. The record's
    // event_id is found in there as well, beside its own index.
    auto params = Json::parse(item["events"][0]["params"].get<std::string>());
    EXPECT_EQ(params["index"], i);
    EXPECT_EQ(params["event_id"], "E" + std::to_string(i));
  }
  // The accepted retry sets the failure count back from 1 to 0.
  EXPECT_EQ(provider.state().failures, 0);
  provider.close();
}

}  // namespace
}  // namespace analytics

namespace analytics {
namespace {

// Events of both lanes, tracked through the analytics service and the real
// engine, read back from the collector.
TEST(DataFinderDelivery, TrackedEventsArriveWithHeaderUserAndParams) {
  QTemporaryDir state, outbox;
  auto service = startService(state);
  const std::string& path = kCollectorPath;

  platform::async::VirtualClock clock;
  DataFinderProvider::Options settings = collectorSettings(*service, outbox, clock);
  // Every sampling draw says keep, so the successful request, whose effective rate is 0.1, is
  // certain to be stored and the count of three below holds.
  settings.sample = [] { return true; };
  auto provider = std::make_shared<DataFinderProvider>(settings);
  AnalyticsService analytics({provider});

  account::ClientContext context("production", "macos", "en", "Europe/Berlin", "1.4.0", "140",
                                 "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0",
                                 "1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D", "anonymous");
  analytics.track(AnalyticsEvent::pause(true), context);
  analytics.track(
      AnalyticsEvent::request({"http_error", "/api/v1/desktop/pets", "GET", 12, 500, {}}), context);
  analytics.track(AnalyticsEvent::request({"success", "/api/v1/desktop/pets", "GET", 9, 200, {}}),
                  context);
  std::promise<void> flushed;
  // The counts are read only after the flush callback, when the tracked events have reached the
  // provider. It is not online yet, so all three must still be in its outbox.
  analytics.flush([&] { flushed.set_value(); });
  ASSERT_EQ(flushed.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(analytics.snapshot().invalid, 0);
  ASSERT_EQ(provider->state().storedEvents, 3);

  provider->setOnline(true);
  provider->state();
  // Sending is timed on the virtual clock, which stands still unless the test moves it.
  clock.advance(1s);
  ASSERT_TRUE(service->waitForRequests(1, path, 10s));
  for (int i = 0; i < 1000 && provider->state().storedEvents > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto items = service->collectedItems();
  ASSERT_EQ(items.size(), 3u);
  std::map<std::string, double> rates;
  for (const auto& text : items) {
    auto item = Json::parse(text);
    EXPECT_EQ(item["user"]["user_unique_id"],
              "desktop:production:0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");
    const auto& header = item["header"];
    EXPECT_EQ(header["app_id"], 10004821);
    EXPECT_EQ(header["app_package"], "app.kelbo.desktop");
    EXPECT_EQ(header["app_version"], "1.4.0");
    // One context value can arrive in two forms: the channel and the user id keep "production",
    // while app_env in the custom part becomes "prod". Likewise "macos" arrives as "mac".
    EXPECT_EQ(header["app_channel"], "production");
    EXPECT_EQ(header["os_name"], "mac");
    EXPECT_EQ(header["custom"]["app_env"], "prod");
    EXPECT_EQ(header["custom"]["session_id"], "1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D");
    auto params = Json::parse(item["events"][0]["params"].get<std::string>());
    EXPECT_EQ(params["client_type"], "desktop");
    EXPECT_EQ(params["timezone"], "Europe/Berlin");
    EXPECT_TRUE(params["event_id"].is_string());
    EXPECT_TRUE(params.contains("schema_version"));
    EXPECT_GT(item["events"][0]["local_time_ms"].get<int64_t>(), 0);
    std::string key = item["events"][0]["event"].get<std::string>();
    // Both requests share one event name, so the result type is added, as in
    // "http_request_result:success"; otherwise the second would overwrite the first in the map.
    if (params.contains("result_type")) key += ":" + params["result_type"].get<std::string>();
    // An event without a rate is noted as -1, which matches neither value expected below.
    rates[key] = params.value("effective_sample_rate", -1.0);
  }
  // Indexing the map with a missing key gives 0, so an event that never arrived fails these checks
  // too.
  EXPECT_EQ(rates["http_request_result:http_error"], 1.0);
  EXPECT_EQ(rates["http_request_result:success"], 0.1);
  std::promise<void> closed;
  analytics.close([&] { closed.set_value(); });
  ASSERT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace analytics

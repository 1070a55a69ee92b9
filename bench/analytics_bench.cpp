// The analytics service, each figure beside a baseline measured in the same
// run:
// - track() on the caller's thread (p50 and p99) against building and
//   writing the same request with nlohmann alone (target: at most 1.5x,
//   p99 at most 50 us);
// - a drain of 256 queued requests through the engine to a provider against
//   calling the engine's "record" on the same requests in a loop (target:
//   at least 0.8x of its throughput);
// - resident memory before and after a flood of track() calls, which must
//   stay flat while the dropped count rises (the queue holds at most 256
//   requests of at most 8 KiB).
//
// The service's queue runs on a virtual clock, so no drain starts unless the
// benchmark asks for one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "analytics-core/analytics_event.h"
#include "analytics-core/analytics_service.h"
#include "engine-bridge-core/foundation_contract.h"
#include "figure.h"
#include "platform/async-core/clock.h"
#include "platform/uuid/uuid.h"

namespace {

using account::ClientContext;
using analytics::AnalyticsEvent;
using analytics::AnalyticsProvider;
using analytics::AnalyticsRecord;
using analytics::AnalyticsService;
using platform::json::Json;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 20000;
constexpr int kDrainRounds = 40;
constexpr int kFlood = 200000;

class DiscardingProvider final : public AnalyticsProvider {
 public:
  bool supportsOperational() const override { return true; }
  void consume(const std::vector<AnalyticsRecord>& records) override { consumed += records.size(); }
  size_t consumed = 0;
};

ClientContext context() {
  return ClientContext("production", "macos", "en", "Europe/Berlin", "1.4.0", "140",
                       platform::UUID::random().uppercaseText(),
                       platform::UUID::random().uppercaseText(), "authenticated", "account_42");
}

AnalyticsEvent event(int i) {
  return AnalyticsEvent::companionDuration(7, "6B1E0C54-2D7A-4F8E-9A3B-5C6D7E8F9012",
                                           static_cast<uint32_t>(i), 300000,
                                           AnalyticsEvent::Mode::desktop);
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles time_us(int runs, const std::function<void(int)>& body) {
  std::vector<double> times;
  times.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body(i);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[runs / 2], times[runs * 99 / 100]};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<AnalyticsService> service(std::shared_ptr<AnalyticsProvider> provider,
                                          platform::async::VirtualClock& clock) {
  analytics::AnalyticsServiceEnvironment environment;
  environment.queueClock = &clock;
  return std::make_unique<AnalyticsService>(
      std::vector<std::shared_ptr<AnalyticsProvider>>{std::move(provider)}, 256, environment);
}

void wait_for_flush(AnalyticsService& analytics) {
  std::promise<void> done;
  analytics.flush([&] { done.set_value(); });
  done.get_future().wait();
}

// The same request as the service builds, with nlohmann alone.
std::string request_with_nlohmann(const AnalyticsEvent& event, const ClientContext& context) {
  const Json object{{"operation", "record"},
                    {"event", event.payload()},
                    {"context", context.encode()},
                    {"event_id", platform::UUID::random().uppercaseText()},
                    {"occurred_at_ms", uint64_t{1700000000123}}};
  return object.dump();
}

void track_on_the_callers_thread() {
  platform::async::VirtualClock clock;
  auto analytics = service(std::make_shared<DiscardingProvider>(), clock);
  const ClientContext ctx = context();
  const Percentiles tracked = time_us(kTracks, [&](int i) { analytics->track(event(i), ctx); });
  size_t bytes = 0;
  const Percentiles baseline =
      time_us(kTracks, [&](int i) { bytes += request_with_nlohmann(event(i), ctx).size(); });
  std::printf("track p50 %8.2f us  p99 %8.2f us   nlohmann p50 %8.2f us  p99 %8.2f us\n",
              tracked.p50, tracked.p99, baseline.p50, baseline.p99);
  std::printf("  ratio p50 %.2f (target <= 1.50); p99 %.2f us (target <= 50)\n",
              tracked.p50 / baseline.p50, tracked.p99);
  print_figure("analytics track p50", tracked.p50, "nlohmann request p50", baseline.p50, "us");
  print_figure("analytics track p99", tracked.p99, "nlohmann request p99", baseline.p99, "us");
  if (bytes == 0) std::abort();
}

// Rounds of the two alternate, so that the machine's load weighs on both
// alike.
void drain_throughput() {
  platform::async::VirtualClock clock;
  auto provider = std::make_shared<DiscardingProvider>();
  auto analytics = service(provider, clock);
  const ClientContext ctx = context();
  std::vector<std::string> requests;
  for (int i = 0; i < 256; ++i) requests.push_back(request_with_nlohmann(event(i), ctx));
  double drained = 0;
  double direct = 0;
  for (int round = 0; round < kDrainRounds; ++round) {
    for (int i = 0; i < 256; ++i) analytics->track(event(i), ctx);
    auto start = Clock::now();
    wait_for_flush(*analytics);
    drained += seconds_since(start);

    start = Clock::now();
    for (const std::string& request : requests) {
      if (engine_bridge::FoundationContract::call(request).empty()) std::abort();
    }
    direct += seconds_since(start);
  }
  const size_t records = kDrainRounds * 256;
  if (provider->consumed != records) std::abort();
  const double drainRate = records / drained;
  const double directRate = records / direct;
  std::printf(
      "drain %10.0f records/s   record in a loop %10.0f records/s   %.2fx (target >= 0.80)\n",
      drainRate, directRate, drainRate / directRate);
  print_figure("analytics drain per record", 1e6 / drainRate, "engine record per record",
               1e6 / directRate, "us");
}

// Resident memory in KiB.
double resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

void memory_under_a_flood() {
  platform::async::VirtualClock clock;
  auto analytics = service(std::make_shared<DiscardingProvider>(), clock);
  const ClientContext ctx = context();
  // The longest events the engine's checks allow keep the queue's bytes
  // near its bound.
  const AnalyticsEvent large = AnalyticsEvent::language(std::string(7000, 'm'), "en");
  for (int i = 0; i < 256; ++i) analytics->track(large, ctx);
  const double before = resident_kib();
  const int64_t droppedBefore = analytics->snapshot().dropped;
  for (int i = 0; i < kFlood; ++i) analytics->track(large, ctx);
  const double after = resident_kib();
  const AnalyticsService::Health health = analytics->snapshot();
  std::printf(
      "resident %8.0f KiB with a full queue, %8.0f KiB after %d more tracks "
      "(dropped %lld -> %lld, pending %lld)\n",
      before, after, kFlood, static_cast<long long>(droppedBefore),
      static_cast<long long>(health.dropped), static_cast<long long>(health.pending));
  print_figure("analytics resident after flood", after, "resident with a full queue", before,
               "KiB");
}

}  // namespace

int main() {
  track_on_the_callers_thread();
  drain_throughput();
  memory_under_a_flood();
  return 0;
}

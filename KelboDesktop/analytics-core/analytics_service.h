// The single entry point of analytics. track() turns an event and the
// context it happened in into one request of the engine's "record"
// operation and queues the request's bytes; a drain on the service's own
// serial queue "kelbo.analytics", 1 s after the first queued request, has
// the engine validate each request into a record and hands the records to
// the providers by lane. Nothing is reported to the caller: every loss is
// counted in Health instead.
//
// The service owns its queue and shares its providers. track(), flush(),
// close() and snapshot() may be called from any thread. One lock guards the
// queue, the flags and the counters; it is never held across an engine call
// or a provider call, which run only on the service's queue, one after
// another. Completions of flush() and close() run on that queue too. Uses
// no Qt, so it runs under ThreadSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine-bridge-core/engine_api.h"
#include "platform/async-core/clock.h"
#include "platform/async-core/serial_queue.h"
#include "request-records/client_context.h"

namespace analytics {

class AnalyticsEvent;

// One record as the engine validated it.
struct AnalyticsRecord {
  // "product" or "operational" (the engine gives "operational" to
  // "http_request_result" records only).
  std::string lane;
  // The engine's record object written compactly with sorted keys; at most
  // 8,192 bytes.
  std::string data;

  bool operator==(const AnalyticsRecord&) const = default;
};

// What the service hands records to. The service calls a provider only on
// its own queue, one call at a time.
class AnalyticsProvider {
 public:
  virtual ~AnalyticsProvider() = default;

  // Whether the provider also takes records whose lane is not "product".
  virtual bool supportsOperational() const = 0;
  // Takes one batch of at most 32 records; may throw.
  virtual void consume(const std::vector<AnalyticsRecord>& records) = 0;
  // Called once when the service closes; may throw.
  virtual void close() {}
};

// Seconds since 1970-01-01 00:00 UTC, with its fraction.
using WallClock = std::function<double()>;
double systemWallClock();

// What the service runs on; tests put a virtual clock under the queue, a
// fixed wall clock and an engine seam here.
struct AnalyticsServiceEnvironment {
  platform::async::Clock* queueClock = &platform::async::UptimeClock::shared();
  WallClock wallClock = systemWallClock;
  const engine_bridge::EngineApi* engine = &engine_bridge::realEngine();
};

class AnalyticsService {
 public:
  struct Health {
    // Requests put into the queue.
    int64_t accepted = 0;
    // Requests refused because the queue was full.
    int64_t dropped = 0;
    // Requests that could not be built, and queued ones that did not become
    // a record.
    int64_t invalid = 0;
    // Provider calls (consume or close) that threw.
    int64_t providerFailures = 0;
    // In a snapshot, the requests waiting in the queue.
    int64_t pending = 0;

    bool operator==(const Health&) const = default;
  };

  using Environment = AnalyticsServiceEnvironment;

  static constexpr int64_t kDefaultCapacity = 256;
  // The longest request queued and the longest record handed on.
  static constexpr size_t kMaxBytes = 8192;
  // Requests handled per pass of a drain.
  static constexpr size_t kBatchSize = 32;

  // `capacity` is clamped to 1…256.
  explicit AnalyticsService(std::vector<std::shared_ptr<AnalyticsProvider>> providers,
                            int64_t capacity = kDefaultCapacity, Environment environment = {});
  // Runs what the queue already holds to completion (a drain still waiting
  // for its delay is dropped) and joins the queue's thread. Not on the
  // service's queue.
  ~AnalyticsService();
  AnalyticsService(const AnalyticsService&) = delete;
  AnalyticsService& operator=(const AnalyticsService&) = delete;

  // Queues the event's record request; returns without waiting for the
  // engine or the providers.
  void track(const AnalyticsEvent& event, const account::ClientContext& context);
  // Drains the queue now, then calls `completion` on the service's queue.
  void flush(std::function<void()> completion);
  // Stops taking requests at once; then, on the service's queue, drains,
  // closes every provider in order and calls `completion`.
  void close(std::function<void()> completion);
  // The counters, with `pending` the requests waiting.
  Health snapshot() const;

  int64_t capacity() const { return capacity_; }

 private:
  // The request's bytes, or none when it cannot be built or is too long.
  std::optional<std::string> buildRequest(const AnalyticsEvent& event,
                                          const account::ClientContext& context) const;
  void enqueue(std::string request);
  void countInvalid();
  void drain();
  void deliver(const std::vector<std::string>& batch);
  std::optional<AnalyticsRecord> record(const std::string& request) const;
  void offer(const std::vector<AnalyticsRecord>& records);
  void closeProviders();
  void countProviderFailure();

  const std::vector<std::shared_ptr<AnalyticsProvider>> providers_;
  const int64_t capacity_;
  const Environment environment_;

  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool scheduled_ = false;
  bool accepting_ = true;
  Health health_;

  // Last, so that it ends before the state its work uses.
  platform::async::SerialQueue worker_;
};

}  // namespace analytics

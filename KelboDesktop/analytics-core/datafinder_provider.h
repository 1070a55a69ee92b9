// The analytics provider that delivers records to the DataFinder collector:
// it encodes each record into an item, stores the items in its outbox on
// disk, and while the network is up sends the oldest stored items in
// requests of at most 20 events and 262,144 bytes, one at a time. What the
// collector accepted or refused for good is deleted; what must be retried
// stays, with an exponential back-off that honours Retry-After. Nothing
// stored is lost across restarts.
//
// Every field lives on the provider's serial queue "kelbo.datafinder".
// consume() and close() wait on that queue (calling them from it ends the
// program); setOnline() does not wait. Scheduled sends and transport
// completions hold the provider's state weakly. The destructor must not run
// on the queue; it waits for the queue's thread. The transport's completion
// may run on any thread. Uses no Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics-core/analytics_outbox.h"
#include "analytics-core/analytics_service.h"
#include "analytics-core/outbox_files.h"
#include "analytics-core/telemetry_transport.h"
#include "platform/async-core/clock.h"
#include "platform/async-core/serial_queue.h"

namespace analytics {

// consume() without an outbox: the outbox could not be opened at start.
class OutboxUnavailableError : public std::runtime_error {
 public:
  OutboxUnavailableError() : std::runtime_error("the analytics outbox could not be opened") {}
};

class DataFinderProvider final : public AnalyticsProvider {
 public:
  using WallTime = std::chrono::system_clock::time_point;

  static constexpr int64_t kMaxBatchEvents = 20;
  static constexpr int64_t kMaxBatchBytes = 262144;

  struct Options {
    std::filesystem::path directory;
    int64_t appID = 0;
    std::string package;
    std::shared_ptr<TelemetryTransport> transport;
    // Whether a successful operational record is kept; by default true
    // with probability 0.1, drawn from `random`.
    std::function<bool()> sample;
    // The queue's clock for its delays; the wall clock of event times and
    // back-off; a uniform random number in [0, 1) for sampling and jitter.
    platform::async::Clock* clock = &platform::async::UptimeClock::shared();
    std::function<WallTime()> wallClock = [] { return std::chrono::system_clock::now(); };
    std::function<double()> random;
    // The outbox's files; the real ones when unset. Must outlive the
    // provider.
    OutboxFiles* files = nullptr;
  };

  // Opens the outbox later, on the queue; sends nothing yet.
  explicit DataFinderProvider(Options options);
  ~DataFinderProvider() override;
  DataFinderProvider(const DataFinderProvider&) = delete;
  DataFinderProvider& operator=(const DataFinderProvider&) = delete;

  bool supportsOperational() const override { return true; }
  // Encodes and stores the records; throws OutboxUnavailableError, the
  // encoder's error (nothing of the call is stored) or the outbox's.
  void consume(const std::vector<AnalyticsRecord>& records) override;
  // Final: cancels the scheduled send and closes the transport; the
  // outbox's files stay.
  void close() override;
  // Whether the collector can be reached at all.
  void setOnline(bool online);

  // What the provider is doing, read on its queue after everything queued
  // before; for tests and diagnostics.
  struct State {
    bool hasOutbox = false;
    bool sendScheduled = false;
    bool inFlight = false;
    int failures = 0;
    WallTime notBefore{};
    int64_t storedEvents = 0;
    size_t storedSegments = 0;
    std::set<std::filesystem::path> protectedSegments;
  };
  State state();

  // One request: the body and the segments it was built from.
  struct Batch {
    std::string body;
    std::vector<AnalyticsOutbox::Segment> segments;
  };
  // The oldest segments that fit one request, stopping at the first that
  // does not; a segment whose file is gone is removed from the outbox and
  // skipped, and so is, while the folder takes no changes, every segment on
  // disk: once delivered its file could not go, and the next start would
  // send it again. None when nothing fits. Throws the file system's error
  // for any other read failure, and the outbox's for a failed removal.
  static std::optional<Batch> buildBatch(AnalyticsOutbox& outbox);

 private:
  struct Core;
  // The real files when none were given; they outlive the state.
  std::unique_ptr<OutboxFiles> ownFiles_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<platform::async::SerialQueue> queue_;
};

}  // namespace analytics

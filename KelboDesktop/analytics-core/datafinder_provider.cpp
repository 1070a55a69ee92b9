/*
 * Keeps encoded items in an outbox and sends them in batches, through one state object that works
 * on a serial queue. Storing items schedules a delayed send; the send builds a batch and hands it
 * to the transport; the reply deletes or keeps the segments and schedules the next send, which
 * closes the loop. A send needs the network up, an open outbox, stored segments and no other
 * request in flight. Delayed sends and completions hold the state weakly, so they do nothing once
 * it is gone.
 */
#include "analytics-core/datafinder_provider.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

#include "analytics-core/analytics_outbox.h"
#include "analytics-core/datafinder_encoding.h"
#include "platform/uuid/uuid.h"

namespace analytics {

namespace {

using platform::async::Duration;
using Seconds = std::chrono::duration<double>;

constexpr Seconds kBatchGatherDelay{15};
constexpr Seconds kFollowUpDelay{1};
constexpr Seconds kFailureDelay{30};
constexpr double kOperationalSampleRate = 0.1;
constexpr int kMaxFailures = 6;
constexpr double kMaxBackoffSeconds = 300;
constexpr double kMaxRetryAfterSeconds = 3600;

// The engine sits behind a shared pointer because std::function copies its target: the default
// sampling and the jitter then draw from one sequence instead of repeating each other's numbers.
// It has no lock; both draw on the queue.
std::function<double()> defaultRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
}

}  // namespace

struct DataFinderProvider::Core {
  int64_t appID;
  std::string package;
  std::shared_ptr<TelemetryTransport> transport;
  std::function<bool()> sample;
  std::function<WallTime()> wallClock;
  std::function<double()> random;
  OutboxFiles* files;
  std::filesystem::path directory;

  // Touched on the queue only.
  std::optional<AnalyticsOutbox> outbox;
  std::optional<platform::async::WorkItem> pending;
  // Set while a request waits for its reply, and compared with the id that the completion brings
  // back.
  std::optional<platform::UUID> inFlight;
  std::set<std::filesystem::path> protectedSegments;
  // Starts false, so stored items wait until setOnline(true) arrives.
  bool online = false;
  bool closed = false;
  int failures = 0;
  // Empty: the distant past.
  std::optional<WallTime> notBefore;

  // The queue, until the provider goes; work from other threads reaches it
  // through post().
  std::mutex queueMutex;
  platform::async::SerialQueue* queue = nullptr;

  // The lock is held across async(), so the destructor can't take the queue away in the middle of
  // a call. Once the pointer is null, work is dropped.
  void post(std::function<void()> work) {
    std::lock_guard lock(queueMutex);
    if (queue) queue->async(std::move(work));
  }

  void open() {
    try {
      outbox.emplace(directory, *files, wallClock());
    } catch (const std::exception&) {
      // Without storage for the provider's whole life; consume() says so.
    }
  }

  void consume(const std::vector<AnalyticsRecord>& records) {
    if (closed) return;
    if (!outbox) throw OutboxUnavailableError();
    // Items are gathered first and stored after the loop, so an encoder error in the third record
    // leaves the first two unstored as well.
    std::vector<std::string> items;
    for (const auto& record : records) {
      if (auto item =
              DataFinderEncoding::encode(record.lane, record.data, appID, package, sample)) {
        items.push_back(std::move(*item));
      }
    }
    outbox->retryDeletions();
    outbox->append(items, wallClock(), protectedSegments);
    schedule(outbox->eventCount() >= kMaxBatchEvents ? Seconds(0) : kBatchGatherDelay);
  }

  void setOnline(bool value) {
    // Connectivity is reported after each path update, changed or not, so repeats must not
    // schedule anything. Going offline cancels the waiting send but leaves a request in flight
    // alone.
    if (closed || value == online) return;
    online = value;
    if (online) {
      schedule(kFollowUpDelay);
    } else if (pending) {
      pending->cancel();
      pending.reset();
    }
  }

  void schedule(Seconds delay) {
    // A send already waiting keeps its time; a later call with a shorter delay doesn't move it.
    if (closed || !online || inFlight || !outbox || outbox->segments().empty() || pending) return;
    platform::async::WorkItem item([self = weakSelf] {
      if (auto core = self.lock()) core->sendNext();
    });
    pending = item;
    auto wait = delay;
    // The longer wait wins: a delay of 1 s with 10 s of back-off left gives 10 s. A back-off
    // already over gives a negative span and changes nothing.
    if (notBefore) wait = std::max(wait, Seconds(*notBefore - wallClock()));
    std::lock_guard lock(queueMutex);
    if (queue) {
      queue->asyncAfter(std::chrono::duration_cast<Duration>(std::max(wait, Seconds(0))), item);
    }
  }

  void sendNext() {
    // Must be cleared first, because schedule() returns at once while `pending` is set and a
    // failure below could not arrange another try.
    pending.reset();
    if (closed || !online || inFlight || !outbox) return;
    std::optional<Batch> built;
    try {
      outbox->retryDeletions();
      outbox->prune(wallClock(), 0, 0, {});
      built = buildBatch(*outbox);
    } catch (const std::exception&) {
      // A segment that cannot be read, or an outbox that cannot prune.
      backoff(std::nullopt);
      // Waits at least 30 s, and longer once the back-off exceeds that: the second failure in a
      // row gives at most 24 s, the third at least 32 s without Retry-After.
      return schedule(kFailureDelay);
    }
    if (!built) return;
    auto body = std::move(built->body);
    const auto batch = std::move(built->segments);
    auto request = platform::UUID::random();
    inFlight = request;
    protectedSegments.clear();
    for (const auto& segment : batch) protectedSegments.insert(segment.url);
    std::weak_ptr<Core> self = weakSelf;
    transport->send(std::move(body), [self, batch, request](TelemetryResponse response) {
      if (auto core = self.lock()) {
        // The completion may run on another thread, so it moves to the queue before it touches the
        // state. The queued work holds the weak pointer again and keeps nothing alive while it
        // waits.
        core->post([self, batch, request, response = std::move(response)] {
          if (auto core = self.lock()) core->received(response, batch, request);
        });
      }
    });
  }

  void received(const TelemetryResponse& response,
                const std::vector<AnalyticsOutbox::Segment>& batch, const platform::UUID& request) {
    // A second completion of the same request finds `inFlight` empty or holding another id and is
    // ignored.
    if (closed || inFlight != request || !outbox) return;
    inFlight.reset();
    protectedSegments.clear();
    int64_t count = 0;
    for (const auto& segment : batch) count += segment.count;
    if (DataFinderEncoding::receipt(response, count) == DataFinderEncoding::Receipt::retry) {
      backoff(response.retryAfter);
    } else {
      bool removed = true;
      for (const auto& segment : batch) {
        try {
          outbox->remove(segment);
        } catch (const std::exception&) {
          // Delivered all the same: never sent again while this outbox lives.
          outbox->forget(segment);
          removed = false;
        }
      }
      // The reply was final but a file could not be deleted, so the failure count grows instead of
      // being reset.
      if (!removed) {
        backoff(std::nullopt);
        return schedule(kFollowUpDelay);
      }
      failures = 0;
      notBefore.reset();
    }
    schedule(kFollowUpDelay);
  }

  void backoff(std::optional<double> retryAfter) {
    // The first failure gives 5 * 2 = 10 s, with jitter 8 to 12 s. The sixth gives 320, cut to 300
    // before the jitter, so 240 to 360 s, and later ones stay there. Retry-After is a lower bound
    // of at most an hour: 120 after the first failure means 120 s.
    failures = std::min(failures + 1, kMaxFailures);
    double base = std::min(5.0 * (1 << failures), kMaxBackoffSeconds);
    double jitter = 0.8 + 0.4 * random();
    double floor = retryAfter.value_or(0);
    // NaN fails every comparison and so counts as 0 too.
    floor = floor > 0 ? std::min(floor, kMaxRetryAfterSeconds) : 0;
    notBefore = wallClock() + std::chrono::duration_cast<WallTime::duration>(
                                  Seconds(std::max(base * jitter, floor)));
  }

  void close() {
    closed = true;
    // A folder writable again must lose what was delivered before the next
    // start reads it.
    if (outbox) outbox->retryDeletions();
    if (pending) {
      pending->cancel();
      pending.reset();
    }
    transport->close();
  }

  std::weak_ptr<Core> weakSelf;
};

std::optional<DataFinderProvider::Batch> DataFinderProvider::buildBatch(AnalyticsOutbox& outbox) {
  Batch batch{"[", {}};
  int64_t events = 0;
  // A copy, since remove() below changes the outbox during the loop.
  const auto segments = outbox.segments();
  // Asked once, and only when a file would be sent: asking writes one.
  std::optional<bool> filesGo;
  for (const auto& segment : segments) {
    if (!segment.held && !filesGo) filesGo = outbox.canDeleteFiles();
    if (!segment.held && !*filesGo) continue;
    // Stops instead of looking for a smaller segment further on, which keeps the order: after 15
    // events a segment of 6 ends the batch even if one of 2 follows.
    if (events + segment.count > kMaxBatchEvents) break;
    // The bytes the segment adds, and the closing bracket: a lone segment
    // of the largest size makes a body of exactly the limit.
    int64_t added = segment.bytes - 2 + (batch.segments.empty() ? 0 : 1);
    // With "[a,b" gathered (4 bytes) and "[c]" next, `added` is 3 - 2 + 1 = 2, and the closing
    // bracket makes 7, the length of "[a,b,c]".
    if (static_cast<int64_t>(batch.body.size()) + added + 1 > kMaxBatchBytes) break;
    std::string text;
    try {
      text = outbox.text(segment);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::no_such_file_or_directory) throw;
      // Deleted behind the outbox's back: forget it rather than stall.
      outbox.remove(segment);
      continue;
    }
    // Guards the subtraction below, which would wrap around for a shorter text. sendNext() answers
    // the error with a back-off.
    if (text.size() < 2) throw std::system_error(EIO, std::generic_category(), segment.url);
    if (!batch.segments.empty()) batch.body += ',';
    batch.body.append(text, 1, text.size() - 2);
    batch.segments.push_back(segment);
    events += segment.count;
  }
  if (batch.segments.empty()) return std::nullopt;
  batch.body += ']';
  return batch;
}

DataFinderProvider::DataFinderProvider(Options options) : core_(std::make_shared<Core>()) {
  if (!options.files) {
    ownFiles_ = std::make_unique<PosixOutboxFiles>();
    options.files = ownFiles_.get();
  }
  auto random = options.random ? options.random : defaultRandom();
  auto& core = *core_;
  core.appID = options.appID;
  core.package = std::move(options.package);
  core.transport = std::move(options.transport);
  core.sample = options.sample ? std::move(options.sample)
                               : [random] { return random() < kOperationalSampleRate; };
  core.wallClock = std::move(options.wallClock);
  core.random = random;
  core.files = options.files;
  core.directory = std::move(options.directory);
  core.weakSelf = core_;
  queue_ = std::make_unique<platform::async::SerialQueue>("kelbo.datafinder", *options.clock);
  core.queue = queue_.get();
  // Queued before the constructor returns, so a consume() called afterwards finds the outbox
  // opened or known to be unavailable.
  queue_->async([self = std::weak_ptr<Core>(core_)] {
    if (auto core = self.lock()) core->open();
  });
}

DataFinderProvider::~DataFinderProvider() {
  {
    // The pointer goes first, so that no thread can post to the queue while it is being destroyed.
    // The state is released after the queue's thread has ended.
    std::lock_guard lock(core_->queueMutex);
    core_->queue = nullptr;
  }
  queue_.reset();
  // A completion running elsewhere may hold the state a little longer; the
  // transport is let go here, never on its own thread.
  auto transport = std::move(core_->transport);
  core_.reset();
}

void DataFinderProvider::consume(const std::vector<AnalyticsRecord>& records) {
  queue_->sync([&] { core_->consume(records); });
}

void DataFinderProvider::close() {
  queue_->sync([&] { core_->close(); });
}

void DataFinderProvider::setOnline(bool online) {
  core_->post([self = std::weak_ptr<Core>(core_), online] {
    if (auto core = self.lock()) core->setOnline(online);
  });
}

DataFinderProvider::State DataFinderProvider::state() {
  State state;
  queue_->sync([&] {
    const auto& core = *core_;
    state.hasOutbox = core.outbox.has_value();
    state.sendScheduled = core.pending.has_value();
    state.inFlight = core.inFlight.has_value();
    state.failures = core.failures;
    // No back-off shows as the clock's epoch, not as a separate value.
    state.notBefore = core.notBefore.value_or(WallTime{});
    state.storedEvents = core.outbox ? core.outbox->eventCount() : 0;
    state.storedSegments = core.outbox ? core.outbox->segments().size() : 0;
    state.protectedSegments = core.protectedSegments;
  });
  return state;
}

}  // namespace analytics

/*
 * Builds each event's JSON request on the caller's thread, has the engine turn it into a record on
 * the worker's queue, and fans the records out to the providers. track() finishes building before
 * it takes the lock, then leaves the bytes in a bounded deque; drain() takes them out in batches,
 * which pass through record() and offer(). The mutex guards the deque, the two flags and the
 * counters, and drain() releases it around each delivery. Failures of a build, an engine call or a
 * provider end as counters, not as exceptions.
 */
#include "analytics-core/analytics_service.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

#include "analytics-core/analytics_event.h"
#include "engine-bridge-core/foundation_contract.h"
#include "platform/json/decoding.h"
#include "platform/uuid/uuid.h"

namespace analytics {

namespace {

using engine_bridge::FoundationContract;
using platform::json::Dictionary;
using platform::json::Json;

constexpr auto kGatherDelay = std::chrono::seconds(1);

int64_t clampCapacity(int64_t capacity) {
  return std::clamp<int64_t>(capacity, 1, AnalyticsService::kDefaultCapacity);
}

// Whole milliseconds since 1970: negative or unreadable times count as 0,
// the fraction is dropped, and a time past the integer's range is held at
// its end rather than wrapping.
uint64_t millisecondsSince1970(double seconds) {
  const double milliseconds = seconds * 1000;
  // Written as a negated comparison so that NaN, for which `>` is false, also gives 0.
  if (!(milliseconds > 0)) return 0;
  // The largest uint64_t has no exact double and would round up to this value; casting a double at
  // or past it is undefined behaviour.
  constexpr double kBeyond = 18446744073709551616.0;  // 2^64
  if (milliseconds >= kBeyond) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(milliseconds);
}

}  // namespace

// worker_ takes its clock from the environment_ member because the parameter has been moved from
// by then, so environment_ must stay declared before worker_.
AnalyticsService::AnalyticsService(std::vector<std::shared_ptr<AnalyticsProvider>> providers,
                                   int64_t capacity, Environment environment)
    : providers_(std::move(providers)),
      capacity_(clampCapacity(capacity)),
      environment_(std::move(environment)),
      worker_("kelbo.analytics", *environment_.queueClock) {}

AnalyticsService::~AnalyticsService() = default;

double systemWallClock() {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void AnalyticsService::track(const AnalyticsEvent& event, const account::ClientContext& context) {
  if (providers_.empty()) return;
  std::optional<std::string> request = buildRequest(event, context);
  // Counted before accepting_ is looked at, so a request that cannot be built raises `invalid`
  // even after close().
  if (!request) return countInvalid();
  enqueue(std::move(*request));
}

std::optional<std::string> AnalyticsService::buildRequest(
    const AnalyticsEvent& event, const account::ClientContext& context) const {
  try {
    const Json object{
        {"operation", "record"},
        {"event", event.payload()},
        // What FoundationContract::object would give after a round trip
        // through text, without its cost on the caller's thread; text that
        // is not UTF-8 still fails the request's writing below.
        {"context", context.encode()},
        {"event_id", platform::UUID::random().uppercaseText()},
        {"occurred_at_ms", millisecondsSince1970(environment_.wallClock())},
    };
    // Throws for text that is not UTF-8.
    std::string bytes = object.dump();
    if (bytes.size() > kMaxBytes) return std::nullopt;
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

void AnalyticsService::enqueue(std::string request) {
  bool wasScheduled = false;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    // Only waiting requests count against the capacity; a batch that drain() has taken out has
    // already freed its places.
    if (static_cast<int64_t>(queue_.size()) >= capacity_) {
      ++health_.dropped;
      return;
    }
    queue_.push_back(std::move(request));
    ++health_.accepted;
    // drain() clears this flag in the same hold of the lock in which it finds the queue empty, so
    // a request is either seen by that drain or schedules a new one.
    wasScheduled = std::exchange(scheduled_, true);
  }
  // Later requests of a burst wait for the same drain.
  if (!wasScheduled) worker_.asyncAfter(kGatherDelay, [this] { drain(); });
}

// Takes the lock itself, and the mutex is not recursive, so the caller must not hold it.
void AnalyticsService::countInvalid() {
  std::lock_guard lock(mutex_);
  ++health_.invalid;
}

void AnalyticsService::countProviderFailure() {
  std::lock_guard lock(mutex_);
  ++health_.providerFailures;
}

void AnalyticsService::flush(std::function<void()> completion) {
  worker_.async([this, completion = std::move(completion)] {
    drain();
    if (completion) completion();
  });
}

void AnalyticsService::close(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the drain is posted: whatever was accepted is queued or already taken out by
    // then, so nothing accepted is left behind when the providers close.
    accepting_ = false;
  }
  worker_.async([this, completion = std::move(completion)] {
    drain();
    closeProviders();
    if (completion) completion();
  });
}

AnalyticsService::Health AnalyticsService::snapshot() const {
  std::lock_guard lock(mutex_);
  Health health = health_;
  health.pending = static_cast<int64_t>(queue_.size());
  return health;
}

void AnalyticsService::drain() {
  std::unique_lock lock(mutex_);
  // The queue is looked at afresh after each delivery, so requests that arrive meanwhile join this
  // drain; 70 waiting ones go as 32, 32 and 6.
  while (!queue_.empty()) {
    const size_t count = std::min(queue_.size(), kBatchSize);
    std::vector<std::string> batch(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.begin() + count));
    queue_.erase(queue_.begin(), queue_.begin() + count);
    lock.unlock();
    deliver(batch);
    lock.lock();
  }
  scheduled_ = false;
}

void AnalyticsService::deliver(const std::vector<std::string>& batch) {
  std::vector<AnalyticsRecord> records;
  records.reserve(batch.size());
  for (const std::string& request : batch) {
    if (std::optional<AnalyticsRecord> made = record(request)) {
      records.push_back(std::move(*made));
    } else {
      countInvalid();
    }
  }
  offer(records);
}

std::optional<AnalyticsRecord> AnalyticsService::record(const std::string& request) const {
  try {
    Dictionary object = FoundationContract::call(request, *environment_.engine);
    const auto found = object.find("lane");
    if (found == object.end() || !found->second.is_string()) return std::nullopt;
    // Copied out first, because `found` points into the object that the next statement moves away.
    std::string lane = found->second.get<std::string>();
    // A dictionary holds its keys in byte order at every depth.
    std::string data = Json(std::move(object)).dump();
    if (data.size() > kMaxBytes) return std::nullopt;
    return AnalyticsRecord{std::move(lane), std::move(data)};
  } catch (...) {
    return std::nullopt;
  }
}

void AnalyticsService::offer(const std::vector<AnalyticsRecord>& records) {
  const auto isProduct = [](const AnalyticsRecord& record) { return record.lane == "product"; };
  // Also true for an empty batch, whose empty selection is then skipped for each provider.
  const bool allProduct = std::all_of(records.begin(), records.end(), isProduct);
  std::vector<AnalyticsRecord> products;
  if (!allProduct)
    std::copy_if(records.begin(), records.end(), std::back_inserter(products), isProduct);
  for (const auto& provider : providers_) {
    // Most batches go to every provider whole, without a copy.
    const auto& selection = allProduct || provider->supportsOperational() ? records : products;
    if (selection.empty()) continue;
    // One try per provider: a throw costs that provider this batch, which is not offered again,
    // while the next providers are still served.
    try {
      provider->consume(selection);
    } catch (...) {
      countProviderFailure();
    }
  }
}

void AnalyticsService::closeProviders() {
  for (const auto& provider : providers_) {
    try {
      provider->close();
    } catch (...) {
      countProviderFailure();
    }
  }
}

}  // namespace analytics

/*
 * Runs the service against a test engine, a virtual clock and providers that record their calls,
 * then compares the counters, the records and the order of calls. The fixture shares one clock,
 * one wall time and one call log among the services and providers of a test. The work happens on
 * the service's own thread, so a test waits for it through flush() or close(), whose completion
 * fulfils a promise, or advances the clock and calls waitForRecords(). Health values are written
 * in member order: accepted, dropped, invalid, providerFailures, pending. The last tests add
 * several tracking threads and a provider that calls back into the service.
 */
#include "analytics-core/analytics_service.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics-core/analytics_event.h"
#include "analytics-core/recording_provider.h"
#include "analytics-core/test_context.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/uuid/uuid.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;
using Health = AnalyticsService::Health;
using platform::async::VirtualClock;
using platform::json::Json;
using testing::CallLog;
using testing::RecordingProvider;
namespace test_engine = engine_bridge::test_engine;

// The fraction is finer than a millisecond to show that it is cut, not rounded: times 1000 this is
// about 1700000000123.9, and requests must carry 1700000000123.
constexpr double kWallSeconds = 1700000000.1239;

// The point count tells events apart, since it comes back in the record as params.size_points.
AnalyticsEvent productEvent(int64_t points = 200) { return AnalyticsEvent::size(points); }
// The test engine puts this event in the "operational" lane, so a provider made with default
// options does not receive it.
AnalyticsEvent operationalEvent() {
  return AnalyticsEvent::request({"success", "/api/v1/desktop/pets", "GET", 12, 200, {}});
}
// A request the service cannot write: its text is not UTF-8.
AnalyticsEvent unwritableEvent() { return AnalyticsEvent::language("\xff", "en"); }

RecordingProvider::Options operational() {
  RecordingProvider::Options options;
  options.operational = true;
  return options;
}
// Throws from consume and from close alike, so two batches and a close add up to 3 provider
// failures.
RecordingProvider::Options throwing() {
  RecordingProvider::Options options;
  options.throwOnConsume = true;
  options.throwOnClose = true;
  return options;
}

// Services and providers point into the fixture's members, so a test keeps its services as locals,
// which end before the clock and the wall time do.
class AnalyticsServiceTest : public ::testing::Test {
 protected:
  // The test engine's state is global and outlives a test, so each test starts by clearing its
  // recorded requests and scripted reply.
  void SetUp() override { test_engine::reset(); }

  std::shared_ptr<RecordingProvider> provider(std::string name,
                                              RecordingProvider::Options options = {}) {
    // Unless a test sets its own, the provider stamps batches from the same clock that delays the
    // drains, so times() can be compared with the moments of tracking.
    if (!options.clock) options.clock = &clock;
    return std::make_shared<RecordingProvider>(std::move(name), log, std::move(options));
  }

  std::unique_ptr<AnalyticsService> service(
      std::vector<std::shared_ptr<AnalyticsProvider>> providers,
      int64_t capacity = AnalyticsService::kDefaultCapacity) {
    AnalyticsService::Environment environment;
    environment.queueClock = &clock;
    // Read anew for each request that is built, so a change of wallSeconds also reaches a service
    // that already exists.
    environment.wallClock = [this] { return wallSeconds; };
    environment.engine = &test_engine::api();
    return std::make_unique<AnalyticsService>(std::move(providers), capacity, environment);
  }

  void track(AnalyticsService& service, const AnalyticsEvent& event) {
    service.track(event, testing::acceptedContext());
  }

  // Runs a drain now and waits for it.
  static void flush(AnalyticsService& service) {
    // The virtual clock need not move here: flush() posts its drain without a delay, and the wait
    // ends once the completion on the service's thread sets the promise.
    std::promise<void> done;
    service.flush([&] { done.set_value(); });
    done.get_future().wait();
  }

  // With a log, "completion" is noted before the test wakes up, so its place among the providers'
  // entries can be checked.
  static void close(AnalyticsService& service, std::shared_ptr<CallLog> log = nullptr) {
    std::promise<void> done;
    service.close([&, log] {
      if (log) log->note("completion");
      done.set_value();
    });
    done.get_future().wait();
  }

  VirtualClock clock;
  double wallSeconds = kWallSeconds;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
};

// The unwritable event would raise `invalid` if it were built, so counters that are all zero show
// that track() returns before building.
TEST_F(AnalyticsServiceTest, WithoutProvidersNothingIsBuiltOrCounted) {
  auto analytics = service({});
  track(*analytics, productEvent());
  track(*analytics, unwritableEvent());
  EXPECT_EQ(analytics->snapshot(), Health{});
}

TEST_F(AnalyticsServiceTest, CapacityIsClampedAndAFullQueueDrops) {
  const struct {
    int64_t capacity;
    int64_t effective;
  } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {256, 256}, {1000, 256}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.capacity);
    auto analytics = service({provider("p")}, row.capacity);
    EXPECT_EQ(analytics->capacity(), row.effective);
    // Tracks one request more than fits. The clock stands still, so no drain makes room and the
    // last request is the single drop: an effective capacity of 2 gives accepted 2, dropped 1,
    // pending 2.
    for (int64_t i = 0; i <= row.effective; ++i) track(*analytics, productEvent());
    EXPECT_EQ(analytics->snapshot(), (Health{row.effective, 1, 0, 0, row.effective}));
  }
}

// The request is as long as its text parameter makes it: measure one, then
// aim at the boundary.
TEST_F(AnalyticsServiceTest, RequestsUpTo8192BytesAreQueued) {
  auto analytics = service({provider("p")});
  track(*analytics, AnalyticsEvent::language("m", "en"));
  flush(*analytics);
  const auto sent = test_engine::with([](auto& s) { return s.requests; });
  ASSERT_EQ(sent.size(), 1u);
  // The measured request carries a mode of one byte, so a mode of 1 + padding bytes meets the
  // limit exactly. This needs the other members to keep their length, which the fixed wall time
  // and the constant length of a UUID's text ensure.
  const size_t padding = AnalyticsService::kMaxBytes - sent[0].size();
  // The engine refuses the made-up mode.
  ASSERT_EQ(analytics->snapshot(), (Health{1, 0, 1, 0, 0}));

  track(*analytics, AnalyticsEvent::language(std::string(1 + padding, 'm'), "en"));
  EXPECT_EQ(analytics->snapshot(), (Health{2, 0, 1, 0, 1}));
  // One byte over the limit: refused while it is built, so it counts as invalid rather than
  // dropped, and the engine sees only the two requests before it.
  track(*analytics, AnalyticsEvent::language(std::string(2 + padding, 'm'), "en"));
  EXPECT_EQ(analytics->snapshot(), (Health{2, 0, 2, 0, 1}));
  flush(*analytics);
  const auto all = test_engine::with([](auto& s) { return s.requests; });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].size(), AnalyticsService::kMaxBytes);
}

TEST_F(AnalyticsServiceTest, RequestHasExactlyFiveMembersWrittenCompactly) {
  auto analytics = service({provider("p")});
  track(*analytics, AnalyticsEvent::petSelect(42));
  flush(*analytics);
  const std::string sent = test_engine::with([](auto& s) { return s.requests.at(0); });
  const Json request = Json::parse(sent);
  // Parsing and writing again gives the same bytes only if the request has no extra whitespace and
  // its keys are in order.
  EXPECT_EQ(sent, request.dump());
  EXPECT_EQ(request.size(), 5u);
  EXPECT_EQ(request.at("operation"), "record");
  EXPECT_EQ(request.at("event"), Json(AnalyticsEvent::petSelect(42).payload()));
  EXPECT_EQ(request.at("context"), testing::acceptedContext().encode());
  const std::string id = request.at("event_id");
  EXPECT_TRUE(platform::UUID::isCanonicalText(id));
  // Parsing the id and writing it again pins it to upper case.
  EXPECT_EQ(id, platform::UUID::parse(id)->uppercaseText());
  EXPECT_EQ(request.at("occurred_at_ms"), 1700000000123u);
}

TEST_F(AnalyticsServiceTest, OccurredAtIsWholeNonNegativeMilliseconds) {
  // 0.0019 s is 1.9 ms and is cut to 1; the negative inputs and NaN give 0; 1e30 s lies far past
  // 2^64 ms and is held at the integer's maximum.
  const struct {
    double seconds;
    uint64_t milliseconds;
  } cases[] = {
      {0.0019, 1},
      {-5, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1e30, std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.seconds);
    // Drops the requests of the row before, so that requests.at(0) below belongs to this row.
    test_engine::reset();
    wallSeconds = row.seconds;
    auto analytics = service({provider("p")});
    track(*analytics, productEvent());
    flush(*analytics);
    const std::string sent = test_engine::with([](auto& s) { return s.requests.at(0); });
    EXPECT_EQ(Json::parse(sent).at("occurred_at_ms"), row.milliseconds);
  }
}

TEST_F(AnalyticsServiceTest, EventsOfABurstReachProvidersInOneDrainOneSecondAfterTheFirst) {
  auto recorder = provider("p");
  auto analytics = service({recorder});
  track(*analytics, productEvent(200));
  clock.advance(500ms);
  track(*analytics, productEvent(201));
  // Now 999 ms after the first request and 499 ms after the second, and both still wait.
  clock.advance(499ms);
  EXPECT_EQ(analytics->snapshot().pending, 2);
  // The delay runs from the first request, and the second neither restarts it nor adds a drain of
  // its own: both arrive at 1 s in one batch.
  clock.advance(1ms);
  // Advancing the clock only makes the drain due; it runs on the service's thread, so the test has
  // to wait for the records.
  ASSERT_TRUE(recorder->waitForRecords(2));
  EXPECT_EQ(recorder->batches().size(), 1u);
  EXPECT_EQ(recorder->times(), std::vector<platform::async::Duration>{1s});

  // The next request waits for a drain of its own.
  track(*analytics, productEvent(202));
  clock.advance(1s);
  ASSERT_TRUE(recorder->waitForRecords(3));
  EXPECT_EQ(recorder->times(), (std::vector<platform::async::Duration>{1s, 2s}));
}

TEST_F(AnalyticsServiceTest, DrainPassesHold32RequestsInQueueOrder) {
  auto recorder = provider("p");
  auto analytics = service({recorder});
  // The size 180 + i numbers the events, so the order of the records can be read back below. All
  // 70 fit the default capacity of 256.
  for (int64_t i = 0; i < 70; ++i) track(*analytics, productEvent(180 + i));
  clock.advance(1s);
  ASSERT_TRUE(recorder->waitForRecords(70));
  const auto batches = recorder->batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 32u);
  EXPECT_EQ(batches[1].size(), 32u);
  EXPECT_EQ(batches[2].size(), 6u);
  const auto records = recorder->records();
  for (int64_t i = 0; i < 70; ++i) {
    EXPECT_EQ(Json::parse(records[i].data).at("params").at("size_points"), 180 + i);
  }
  EXPECT_EQ(analytics->snapshot(), (Health{70, 0, 0, 0, 0}));
}

TEST_F(AnalyticsServiceTest, RecordsAreTheEnginesObjectsWithSortedKeys) {
  auto recorder = provider("p", operational());
  auto analytics = service({recorder});
  track(*analytics, productEvent());
  track(*analytics, operationalEvent());
  flush(*analytics);
  const auto records = recorder->records();
  ASSERT_EQ(records.size(), 2u);
  for (const AnalyticsRecord& record : records) {
    const Json object = Json::parse(record.data);
    // nlohmann writes objects in key order.
    EXPECT_EQ(record.data, object.dump());
    EXPECT_EQ(object.at("lane"), record.lane);
    EXPECT_EQ(object.at("schema_version"), 2);
    EXPECT_EQ(object.at("context").at("device_id"), testing::acceptedContext().device_id());
  }
  EXPECT_EQ(records[0].lane, "product");
  EXPECT_EQ(records[1].lane, "operational");
}

TEST_F(AnalyticsServiceTest, ProvidersGetTheirLanesAndAnEmptySelectionIsSkipped) {
  auto productOnly = provider("product");
  auto everything = provider("everything", operational());
  auto analytics = service({productOnly, everything});
  // Makes a mixed batch: the provider for products gets a filtered copy with one record, the other
  // gets both in queue order.
  track(*analytics, operationalEvent());
  track(*analytics, productEvent());
  flush(*analytics);
  EXPECT_EQ(productOnly->batches().size(), 1u);
  ASSERT_EQ(productOnly->records().size(), 1u);
  EXPECT_EQ(productOnly->records()[0].lane, "product");
  const auto all = everything->records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].lane, "operational");
  EXPECT_EQ(all[1].lane, "product");

  // With nothing but an operational record the selection for productOnly is empty, so consume is
  // not called: its batch count stays at 1 and the log gains only "everything.consume".
  track(*analytics, operationalEvent());
  flush(*analytics);
  EXPECT_EQ(productOnly->batches().size(), 1u);
  EXPECT_EQ(everything->batches().size(), 2u);
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"product.consume", "everything.consume",
                                                      "everything.consume"}));
}

TEST_F(AnalyticsServiceTest, RequestsThatDoNotBecomeRecordsAreInvalid) {
  // In the oversize row the record is 8180 bytes of padding plus 27 others, 8207 in all and 15
  // over the limit.
  const struct {
    const char* name;
    // Without a reply the test engine judges each request itself; a reply given here answers every
    // request of the row.
    std::optional<std::string> reply;
    account::ClientContext context;
    // None stands for productEvent().
    std::optional<AnalyticsEvent> event;
  } cases[] = {
      {"context refused by the engine", std::nullopt,
       account::ClientContext("production", "macos", "en", "Europe Berlin", "1.4.0", "140", "d",
                              "s", "anonymous"),
       std::nullopt},
      {"identity refused by the engine", std::nullopt,
       account::ClientContext("production", "macos", "en", "UTC", "1.4.0", "140", "d", "s",
                              "anonymous", "u1"),
       std::nullopt},
      {"event refused by the engine", std::nullopt, testing::acceptedContext(),
       AnalyticsEvent::language("sometimes", "en")},
      {"engine error reply", R"({"error":"invalid_event","version":1})", testing::acceptedContext(),
       std::nullopt},
      {"reply not JSON", "{", testing::acceptedContext(), std::nullopt},
      {"record without lane", R"({"value":{"event_name":"x"},"version":1})",
       testing::acceptedContext(), std::nullopt},
      {"lane not text", R"({"value":{"lane":1},"version":1})", testing::acceptedContext(),
       std::nullopt},
      {"empty record", R"({"value":{},"version":1})", testing::acceptedContext(), std::nullopt},
      {"record over 8192 bytes",
       R"({"value":{"lane":"product","pad":")" + std::string(8180, 'x') + R"("},"version":1})",
       testing::acceptedContext(), std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    test_engine::reset();
    test_engine::with([&](auto& s) { s.reply = row.reply; });
    auto recorder = provider("p");
    auto analytics = service({recorder});
    analytics->track(row.event.value_or(productEvent()), row.context);
    // A good event follows the row's own. A scripted reply spoils both, giving 2 invalid;
    // otherwise this one still becomes a record, which shows that a bad request does not cost the
    // rest of its batch.
    track(*analytics, productEvent());
    flush(*analytics);
    const bool scripted = row.reply.has_value();
    EXPECT_EQ(analytics->snapshot(), (Health{2, 0, scripted ? 2 : 1, 0, 0}));
    EXPECT_EQ(recorder->records().size(), scripted ? 0u : 1u);
    // Nothing may stay outstanding at the engine, even after a reply that was refused or could not
    // be read.
    EXPECT_EQ(test_engine::with([](auto& s) { return s.outstanding.size(); }), 0u);
  }
}

TEST_F(AnalyticsServiceTest, ARecordOfExactly8192BytesIsHandedOn) {
  // {"lane":"product","pad":"…"} is 27 bytes besides the padding.
  test_engine::with([](auto& s) {
    // The limit applies to the record alone; the reply around it, with "value" and "version", is
    // longer than 8192 bytes and still accepted.
    s.reply = R"({"value":{"lane":"product","pad":")" + std::string(8192 - 27, 'x') +
              R"("},"version":1})";
  });
  auto recorder = provider("p");
  auto analytics = service({recorder});
  track(*analytics, productEvent());
  flush(*analytics);
  ASSERT_EQ(recorder->records().size(), 1u);
  EXPECT_EQ(recorder->records()[0].data.size(), AnalyticsService::kMaxBytes);
}

TEST_F(AnalyticsServiceTest, UnwritableRequestsAreInvalidEvenAfterClose) {
  account::ClientContext unwritableContext = testing::acceptedContext();
  // The first byte of a two-byte UTF-8 sequence with nothing after it, so here the writing fails
  // on the context and not on the event.
  unwritableContext.set_user_id("\xc3");
  auto analytics = service({provider("p")});
  track(*analytics, unwritableEvent());
  analytics->track(productEvent(), unwritableContext);
  EXPECT_EQ(analytics->snapshot(), (Health{0, 0, 2, 0, 0}));
  close(*analytics);
  track(*analytics, unwritableEvent());
  track(*analytics, productEvent());
  // Only the unwritable event adds to `invalid`, because it fails while being built, before the
  // check for closing; the valid one is turned away without a count.
  EXPECT_EQ(analytics->snapshot(), (Health{0, 0, 3, 0, 0}));
}

TEST_F(AnalyticsServiceTest, AThrowingProviderIsCountedAndTheOthersAreStillServed) {
  auto failing = provider("failing", throwing());
  auto healthy = provider("healthy");
  auto analytics = service({failing, healthy});
  track(*analytics, productEvent());
  flush(*analytics);
  // A provider that threw is offered the next batch all the same.
  track(*analytics, productEvent());
  close(*analytics, log);
  EXPECT_EQ(healthy->records().size(), 2u);
  // Two consume calls and one close threw, which makes 3. Both requests became records, so neither
  // counts as invalid.
  EXPECT_EQ(analytics->snapshot(), (Health{2, 0, 0, 3, 0}));
  EXPECT_EQ(log->entries(),
            (std::vector<std::string>{"failing.consume", "healthy.consume", "failing.consume",
                                      "healthy.consume", "failing.close", "healthy.close",
                                      "completion"}));
}

TEST_F(AnalyticsServiceTest, CloseDeliversWhatWasQueuedThenClosesProvidersThenCompletes) {
  auto first = provider("first");
  auto second = provider("second");
  auto analytics = service({first, second});
  track(*analytics, productEvent());
  close(*analytics, log);
  EXPECT_EQ(log->entries(),
            (std::vector<std::string>{"first.consume", "second.consume", "first.close",
                                      "second.close", "completion"}));
  track(*analytics, productEvent());
  // Lets the delayed drain that the first request scheduled come due. close() has emptied the
  // queue already, so it finds nothing to hand on.
  clock.advance(2s);
  flush(*analytics);
  EXPECT_EQ(analytics->snapshot(), (Health{1, 0, 0, 0, 0}));
  // Still the five entries from above: the late request, the delayed drain and the flush reached
  // no provider.
  EXPECT_EQ(log->entries().size(), 5u);
}

std::string currentThreadName() {
  // Room for 15 characters and the ending zero, which is exactly the length of "kelbo.analytics".
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(AnalyticsServiceTest, ProvidersAndCompletionsRunOnTheAnalyticsQueue) {
  std::vector<std::string> threads;
  RecordingProvider::Options options;
  // Runs on the service's thread. The test reads `threads` only after the completion's future is
  // ready, so no lock is needed; the two entries come from consume and close.
  options.inside = [&] { threads.push_back(currentThreadName()); };
  auto analytics = service({provider("p", options)});
  track(*analytics, productEvent());
  std::promise<std::string> completion;
  analytics->close([&] { completion.set_value(currentThreadName()); });
  EXPECT_EQ(completion.get_future().get(), "kelbo.analytics");
  EXPECT_EQ(threads, (std::vector<std::string>{"kelbo.analytics", "kelbo.analytics"}));
}

TEST_F(AnalyticsServiceTest, FlushOfAnEmptyQueueOnlyCompletes) {
  auto recorder = provider("p");
  auto analytics = service({recorder});
  // The drain finds no batch to take, so neither the engine nor the provider is called, yet the
  // completion still runs.
  flush(*analytics);
  EXPECT_TRUE(log->entries().empty());
  EXPECT_EQ(test_engine::with([](auto& s) { return s.requests.size(); }), 0u);
}

// Many threads at once: these run under ThreadSanitizer.
class AnalyticsServiceThreads : public AnalyticsServiceTest {};

TEST_F(AnalyticsServiceThreads, TrackingWhileDrainsRunLosesNoCount) {
  constexpr int kThreads = 8;
  constexpr int kEventsPerThread = 250;
  auto recorder = provider("p", operational());
  // Far fewer places than the 2000 events tracked, so the queue can fill up and drops can occur
  // beside accepted requests.
  auto analytics = service({recorder}, 64);
  std::atomic<int> unwritable = 0;
  std::atomic<int> running = kThreads;
  std::vector<std::thread> trackers;
  for (int t = 0; t < kThreads; ++t) {
    trackers.emplace_back([&, t] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        // Adding t shifts the pattern, so the threads do not reach their unwritable events at the
        // same step.
        if ((i + t) % 7 == 0) {
          // The test's own tally, atomic because eight threads raise it; it must match `invalid`
          // at the end.
          ++unwritable;
          track(*analytics, unwritableEvent());
        } else {
          track(*analytics, i % 2 ? productEvent(180 + i % 300) : operationalEvent());
        }
      }
      --running;
    });
  }
  // Drains, both delayed and immediate, run while the trackers work.
  while (running > 0) {
    clock.advance(1s);
    flush(*analytics);
  }
  for (auto& tracker : trackers) tracker.join();
  close(*analytics);

  const Health health = analytics->snapshot();
  // Each call ends in exactly one of the three counters, 8 * 250 = 2000 in all. The sum works only
  // because the engine takes every queued event here; a request refused in a drain would count as
  // both accepted and invalid.
  EXPECT_EQ(health.accepted + health.dropped + health.invalid, kThreads * kEventsPerThread);
  EXPECT_EQ(health.invalid, unwritable);
  EXPECT_EQ(health.pending, 0);
  // The recorder takes both lanes, so every accepted request must show up as a record.
  EXPECT_EQ(static_cast<int64_t>(recorder->records().size()), health.accepted);
}

TEST_F(AnalyticsServiceThreads, CloseRacingTracksHandsOnEveryAcceptedRequestAndCompletesLast) {
  auto recorder = provider("p");
  // The clock does not move before close(), so nothing drains until then; the capacity must exceed
  // the 100 accepted requests waited for below, or that loop would not end.
  auto analytics = service({recorder}, 256);
  std::atomic<bool> stop = false;
  std::vector<std::thread> trackers;
  for (int t = 0; t < 4; ++t) {
    trackers.emplace_back([&] {
      while (!stop) track(*analytics, productEvent());
    });
  }
  while (analytics->snapshot().accepted < 100) std::this_thread::yield();
  // The trackers keep going during this call, so requests arrive before, while and after
  // accepting_ is cleared.
  close(*analytics, log);
  // Taken while the trackers still run, yet the counters must be final already: a request that
  // comes after closing changes neither `accepted` nor `dropped`.
  const Health atCompletion = analytics->snapshot();
  stop = true;
  for (auto& tracker : trackers) tracker.join();
  // Brings the delayed drain due and flushes once more; the comparison below shows that neither
  // changes a counter.
  clock.advance(1s);
  flush(*analytics);

  EXPECT_EQ(analytics->snapshot(), atCompletion);
  EXPECT_EQ(atCompletion.pending, 0);
  EXPECT_EQ(static_cast<int64_t>(recorder->records().size()), atCompletion.accepted);
  const auto entries = log->entries();
  ASSERT_GE(entries.size(), 2u);
  // The provider's close comes right before the completion, so no batch was handed on after it.
  EXPECT_EQ(entries[entries.size() - 2], "p.close");
  EXPECT_EQ(entries.back(), "completion");
}

// A provider that reads the counters from inside its calls would wait
// forever if the service held its lock across them.
TEST_F(AnalyticsServiceThreads, ProvidersAreCalledWithoutTheLockHeld) {
  AnalyticsService* current = nullptr;
  std::vector<Health> seen;
  RecordingProvider::Options options;
  // `current` is set below, before the first track() and so before any provider call that reads
  // it.
  options.inside = [&] { seen.push_back(current->snapshot()); };
  auto analytics = service({provider("p", options)});
  current = analytics.get();
  track(*analytics, productEvent());
  track(*analytics, productEvent());
  close(*analytics);
  ASSERT_EQ(seen.size(), 2u);
  // Both requests left the queue as one batch before consume was called, so `pending` is already 0
  // inside it; the second entry comes from close.
  EXPECT_EQ(seen[0], (Health{2, 0, 0, 0, 0}));
  EXPECT_EQ(seen[1], (Health{2, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace analytics

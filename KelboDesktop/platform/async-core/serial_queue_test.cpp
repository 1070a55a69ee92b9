/*
 * Checks the queue's order, delays, cancellation, sync() and shutdown. Delays run on a
 * VirtualClock, except in the last test, so the test decides when an item falls due. An empty
 * sync() often serves as a barrier: once it returns, the items queued before it have run and their
 * results can be read. Where an outcome would depend on timing, promises hold the queue at a
 * chosen point.
 */
#include "platform/async-core/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::async {
namespace {

using std::chrono::milliseconds;

// What ran, in order; written on the queue's thread, read after sync().
class Log {
 public:
  void add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    // A space goes before each entry but the first, so "a" and then "b" reads "a b".
    entries_ += entries_.empty() ? entry : " " + entry;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::string entries_;
};

// Four threads queue 500 numbered items each. How the producers interleave is left open; what must
// hold is that each one's numbers arrive as 0 to 499 and that no two items run at once.
TEST(SerialQueue, RunsItemsOneAtATimeInOrderPerProducer) {
  SerialQueue queue("test.fifo");
  constexpr int kProducers = 4;
  constexpr int kItems = 500;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        queue.async([&, p, i] {
          // fetch_add returns the count before the increment, so anything but 0 means another item
          // was still running.
          if (running.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // The producers have been joined, so this item is behind all 2000 others, and the vectors can be
  // read without a lock once it has run.
  queue.sync([] {});

  EXPECT_FALSE(overlapped);
  for (const auto& items : seen) {
    ASSERT_EQ(items.size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(items[i], i);
  }
}

// The delay of an item queued with async() rather than asyncAfter().
constexpr int kNow = std::numeric_limits<int>::min();

struct DelayCase {
  const char* name;
  // Items queued at time zero: a name and a delay in ms, or kNow.
  std::vector<std::pair<std::string, int>> items;
  // After each step of the virtual clock (ms), what has run.
  std::vector<std::pair<int, std::string>> steps;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class SerialQueueDelays : public ::testing::TestWithParam<DelayCase> {};

TEST_P(SerialQueueDelays, RunDelayedItemsWhenDueInDeadlineOrder) {
  VirtualClock clock;
  SerialQueue queue("test.delays", clock);
  Log log;
  for (const auto& [name, delay] : GetParam().items) {
    // kNow is the smallest int, which leaves ordinary negative delays such as -5 free to go
    // through asyncAfter().
    if (delay == kNow) {
      // The init-capture gives each item its own copy of the name; C++17 does not allow a
      // structured binding to be captured directly.
      queue.async([&log, name = name] { log.add(name); });
    } else {
      queue.asyncAfter(milliseconds(delay), [&log, name = name] { log.add(name); });
    }
  }
  // Steps add up: 9, 1, 15 and 5 bring the clock to 9, 10, 25 and 30 ms.
  for (const auto& [step, expected] : GetParam().steps) {
    clock.advance(milliseconds(step));
    // Queued after the step, so behind every item already due.
    queue.sync([] {});
    EXPECT_EQ(log.text(), expected) << "after a step of " << step << " ms";
  }
}

// A step of 0 shows what runs without time moving. In the last case the delay of -5 is raised to
// 0, so "past" is already due when "then" is queued, and async() moves it into the ready items
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialQueueDelays,
    ::testing::Values(
        DelayCase{"DeadlineOrderNotSubmissionOrder",
                  {{"late", 30}, {"early", 10}, {"middle", 20}},
                  {{9, ""}, {1, "early"}, {15, "early middle"}, {5, "early middle late"}}},
        DelayCase{"EqualDeadlinesKeepSubmissionOrder",
                  {{"a", 10}, {"b", 10}, {"c", 10}},
                  {{10, "a b c"}}},
        DelayCase{"ImmediateItemsDoNotWait",
                  {{"delayed", 10}, {"now", kNow}},
                  {{0, "now"}, {10, "now delayed"}}},
        DelayCase{"OneLongStepRunsEverythingDueInOrder",
                  {{"c", 3000}, {"a", 1000}, {"b", 2000}},
                  {{60000, "a b c"}}},
        DelayCase{"NegativeDelayIsDueAtOnce", {{"past", -5}, {"then", kNow}}, {{0, "past then"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The order must follow when items became ready, although the queue's thread is held up
// throughout. "delayed" falls due at 5 ms behind "queued-first", and the async() call that follows
// moves it in before adding its own item.
TEST(SerialQueue, DueDelayedItemGoesBehindItemsAlreadyQueued) {
  VirtualClock clock;
  SerialQueue queue("test.order", clock);
  Log log;
  std::promise<void> release;
  auto released = release.get_future().share();
  queue.async([released] { released.wait(); });  // holds the queue
  queue.async([&] { log.add("queued-first"); });
  queue.asyncAfter(milliseconds(5), [&] { log.add("delayed"); });
  clock.advance(milliseconds(5));
  queue.async([&] { log.add("queued-after-deadline"); });
  release.set_value();
  queue.sync([] {});
  EXPECT_EQ(log.text(), "queued-first delayed queued-after-deadline");
}

TEST(SerialQueue, CancelledItemsDoNotRunAndRunningOnesFinish) {
  VirtualClock clock;
  SerialQueue queue("test.cancel", clock);
  Log log;
  // Keeping a copy is what makes cancelling possible: it shares its state with the copy inside the
  // queue.
  const WorkItem delayed([&] { log.add("delayed"); });
  queue.asyncAfter(milliseconds(100), delayed);
  delayed.cancel();

  std::promise<void> started;
  std::promise<void> resume;
  auto resumed = resume.get_future().share();
  WorkItem running([&] {
    started.set_value();
    resumed.wait();
    log.add("running");
  });
  const WorkItem queued([&] { log.add("queued"); });
  queue.async(running);
  queue.async(queued);
  // Once this returns, the first item is past its cancellation check and blocked, and the second
  // is still waiting behind it.
  started.get_future().wait();
  running.cancel();  // too late: it has started
  queued.cancel();   // in time: it has not
  resume.set_value();

  // This reaches the delayed item's deadline, so only its cancellation can keep it out of the log.
  clock.advance(milliseconds(100));
  queue.sync([&] { log.add("after"); });
  EXPECT_EQ(log.text(), "running after");
  EXPECT_TRUE(delayed.isCancelled());
}

TEST(SerialQueue, SyncWaitsForEarlierItemsAndRethrows) {
  SerialQueue queue("test.sync");
  Log log;
  queue.async([&] { log.add("earlier"); });
  // A plain bool is enough, because sync() returns only after the work that writes it has
  // finished.
  bool onQueue = false;
  queue.sync([&] {
    onQueue = queue.isCurrent();
    log.add("sync");
  });
  EXPECT_EQ(log.text(), "earlier sync");
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadEndsTheProgram) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SerialQueue queue("test.deadlock");
        queue.sync([&] { queue.sync([] {}); });
      },
      "SerialQueue \"test.deadlock\": sync\\(\\) called on the queue's own thread");
}

TEST(SerialQueue, DestructionRunsQueuedItemsAndDropsDelayedOnes) {
  // Declared outside the block so that it outlives the queue, whose destructor still runs items
  // that write to it.
  Log log;
  {
    VirtualClock clock;
    SerialQueue queue("test.destroy", clock);
    // The clock is never advanced, so this item is not due when the queue is destroyed.
    queue.asyncAfter(milliseconds(1), [&] { log.add("delayed"); });
    queue.async([&] {
      log.add("queued");
      queue.async([&] { log.add("queued-by-work"); });
    });
  }
  EXPECT_EQ(log.text(), "queued queued-by-work");
}

// The label's first 15 bytes are "kelbo.collector", which with the terminator fill the 16-byte
// buffer.
TEST(SerialQueue, WaitsOnTheRealClockAndNamesItsThread) {
  SerialQueue queue("kelbo.collector.connectivity");
  std::promise<std::chrono::steady_clock::time_point> ran;
  std::string name;
  const auto start = std::chrono::steady_clock::now();
  queue.asyncAfter(milliseconds(20), [&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    ran.set_value(std::chrono::steady_clock::now());
  });
  // Only the lower bound is checked, since a busy machine may run the item late. The name is
  // written before the promise is set, so it can be read after get().
  EXPECT_GE(ran.get_future().get() - start, milliseconds(20));
  EXPECT_EQ(name, "kelbo.collector");
}

}  // namespace
}  // namespace platform::async

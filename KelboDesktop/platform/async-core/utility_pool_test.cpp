/*
 * Checks that the pool loses no work around a drain and that its threads run side by side. Each
 * test builds its own pool, because draining is final: work handed over afterwards runs on the
 * caller. Results are read after drain() has joined the threads.
 */
#include "platform/async-core/utility_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace platform::async {
namespace {

// Work that queues more work, `depth` times over.
void chain(UtilityPool& pool, std::atomic<int>& done, int depth) {
  // The next link is queued from inside the running one, so a drain that counted only the items
  // present at its start would miss it.
  pool.async([&pool, &done, depth] {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    ++done;
    if (depth > 1) chain(pool, done, depth - 1);
  });
}

TEST(UtilityPool, DrainWaitsForQueuedWorkAndWorkItQueues) {
  UtilityPool pool("test-utility", 3);
  std::atomic<int> done{0};
  // Ten chains of 20 links make the 200 expected below.
  for (int i = 0; i < 10; ++i) chain(pool, done, 20);
  pool.drain();
  EXPECT_EQ(done, 200);
}

TEST(UtilityPool, WorkAfterTheDrainRunsOnTheCallingThread) {
  UtilityPool pool("test-utility", 2);
  std::thread::id ranOn;
  pool.async([&] { ranOn = std::this_thread::get_id(); });
  pool.drain();
  EXPECT_NE(ranOn, std::this_thread::get_id());
  pool.async([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(UtilityPool, RunsWorkSideBySide) {
  UtilityPool pool("test-utility", 2);
  std::promise<void> first;
  std::promise<void> second;
  std::shared_future<void> firstArrived = first.get_future().share();
  std::shared_future<void> secondArrived = second.get_future().share();
  std::atomic<int> met{0};
  // Each waits for the other: only two threads at once can both get on.
  const auto meet = [&](std::promise<void>& mine, std::shared_future<void> other) {
    return [&mine, other, &met] {
      mine.set_value();
      // The timeout turns a hang into a failure: with a single thread the first item would give up
      // after 10 seconds, the second would find it arrived, and met would be 1.
      if (other.wait_for(std::chrono::seconds(10)) == std::future_status::ready) ++met;
    };
  };
  pool.async(meet(first, secondArrived));
  pool.async(meet(second, firstArrived));
  pool.drain();
  EXPECT_EQ(met, 2);
}

TEST(UtilityPool, NothingIsLostWhenWorkArrivesDuringTheDrain) {
  UtilityPool pool("test-utility", 2);
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) pool.async([&] { ++done; });
    });
  }
  pool.drain();
  // drain() may return while producers are still adding; their later items run on their own
  // threads, so the total of 4 times 500 is complete only after these joins.
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(done, 2000);
}

}  // namespace
}  // namespace platform::async

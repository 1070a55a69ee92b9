/*
 * Exercises cancellation tokens within one thread and across several: when a handler runs, on
 * which thread, how often, and what removing its registration guarantees. The threaded tests join
 * their threads before the final checks or use atomics, so the counts they read are settled.
 */
#include "platform/async-core/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform::async {
namespace {

TEST(CancellationToken, RunsEachHandlerOnceOnTheCancellingThread) {
  CancellationToken token;
  const CancellationToken copy = token;
  int runs = 0;
  std::thread::id ranOn;
  // The captured variables need no atomics: the handler runs on the cancelling thread, and join()
  // orders its writes before the checks.
  const auto registration = token.onCancel([&] {
    ++runs;
    ranOn = std::this_thread::get_id();
  });

  std::thread canceller([&] {
    copy.cancel();
    copy.cancel();
  });
  // Read before join(), after which the thread object no longer has an id.
  const auto cancellerId = canceller.get_id();
  canceller.join();

  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, cancellerId);
  EXPECT_TRUE(token.isCancelled());
  EXPECT_THROW(token.throwIfCancelled(), CancellationError);
}

TEST(CancellationToken, HandlerRegisteredAfterCancellationRunsAtOnce) {
  CancellationToken token;
  token.cancel();
  int runs = 0;
  const auto registration = token.onCancel([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  token.cancel();
  EXPECT_EQ(runs, 1);
}

TEST(CancellationToken, RemovedHandlerDoesNotRun) {
  CancellationToken token;
  int runs = 0;
  auto registration = token.onCancel([&] { ++runs; });
  // Both ways of removal are tried: an explicit reset() here, and the end of a scope below.
  registration.reset();
  {
    const auto scoped = token.onCancel([&] { ++runs; });
  }
  token.cancel();
  EXPECT_EQ(runs, 0);
  EXPECT_NO_THROW(CancellationToken().throwIfCancelled());
}

// The owner of a handler's captures may free them once the registration is
// gone, so removal must wait for a handler running elsewhere.
TEST(CancellationToken, RemovalWaitsForAHandlerRunningOnAnotherThread) {
  CancellationToken token;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto registration = token.onCancel([&] {
    started = true;
    // Keeps the handler running while the main thread calls reset(); if removal did not wait,
    // finished would most likely still be false at the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
  });
  std::thread canceller([&] { token.cancel(); });
  while (!started) std::this_thread::yield();
  registration.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

// Removing itself returns at once inside the handler, and the handlers
// registered beside it still run.
TEST(CancellationToken, HandlerMayRemoveItself) {
  CancellationToken token;
  int handlersDone = 0;
  const auto before = token.onCancel([&] { ++handlersDone; });
  // Declared before the handler is registered, because the handler captures it by reference in
  // order to reset it.
  CancellationRegistration registration;
  bool returnedFromRemoval = false;
  registration = token.onCancel([&] {
    registration.reset();
    returnedFromRemoval = true;
    ++handlersDone;
  });
  const auto after = token.onCancel([&] { ++handlersDone; });

  token.cancel();

  EXPECT_TRUE(returnedFromRemoval);
  // One handler was registered before the self-removing one and one after it, so the count is 3
  // whichever order they run in.
  EXPECT_EQ(handlersDone, 3);
  EXPECT_TRUE(token.isCancelled());
}

TEST(CancellationToken, RacingCancelsAndRegistrationsRunEveryHandlerOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    CancellationToken token;
    std::atomic<int> runs{0};
    // Sized in advance, so each thread writes only its own slot and the vector never reallocates
    // under them.
    std::vector<CancellationRegistration> registrations(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Threads 0, 2, 4 and 6 cancel first, so their own handlers run at once on registration.
        // The odd threads may register before or after the first cancel; either way each handler
        // adds one, which makes 8.
        if (i % 2 == 0) token.cancel();
        registrations[i] = token.onCancel([&] { ++runs; });
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(runs, kThreads);
  }
}

}  // namespace
}  // namespace platform::async

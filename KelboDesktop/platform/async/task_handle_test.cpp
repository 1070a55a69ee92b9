/*
 * Runs tasks through TaskHandle and checks that every awaiter gets the same outcome, whether it
 * asked before or after the end. awaitValue() turns each outcome into a string, so value,
 * cancellation and error can be compared in one list. Most tests move a VirtualClock by hand:
 * settle() lets queued work run up to the next sleep, and advance() then ends that sleep. The
 * bodies capture locals by reference, so each test waits for its task before it returns.
 */
#include "platform/async/task_handle.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/sleep.h"
#include "platform/async/system_clocks.h"
#include "testing/event_loop.h"

namespace platform::async {
namespace {

using std::chrono::seconds;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;

// Waits for the task's value and notes what came back.
QCoro::Task<void> awaitValue(TaskHandle<std::string> task, std::vector<std::string>* seen) {
  // The handle is a by-value parameter, so this frame shares the task's state for as long as it
  // waits. Cancellation has its own handler, ahead of the general one, to be told apart from an
  // error.
  try {
    seen->push_back(co_await task.value());
  } catch (const CancellationError&) {
    seen->push_back("cancelled");
  } catch (const std::exception& error) {
    seen->push_back(std::string("error: ") + error.what());
  }
}

TEST(TaskHandle, StartsOnALaterTurnAndServesEveryAwaiterBeforeAndAfterItsEnd) {
  VirtualClock clock;
  bool started = false;
  const auto task = TaskHandle<std::string>::start(
      [&clock, &started](CancellationToken token) -> QCoro::Task<std::string> {
        started = true;
        co_await sleep(clock, seconds(5), token);
        co_return "done";
      });
  // start() has only queued the body, and the event loop has not turned since.
  EXPECT_FALSE(started);
  std::vector<std::string> seen;
  // Both coroutines suspend in finished() and are stored as waiters before the body has even
  // begun.
  awaitValue(task, &seen);
  awaitValue(task, &seen);
  settle();
  EXPECT_TRUE(started);
  EXPECT_TRUE(seen.empty());

  clock.advance(seconds(5));
  ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
  EXPECT_TRUE(task.isFinished());
  // The task is finished by now, so finished() resumes this awaiter directly and does not store
  // it. It reads the same stored value, which value() copies out and leaves in place.
  awaitValue(task, &seen);
  ASSERT_TRUE(runUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"done", "done", "done"}));
}

// Waiters of a cancelled task resume only once its closing step is done.
TEST(TaskHandle, AwaitersOfACancelledTaskWaitForItsClosingStep) {
  VirtualClock clock;
  std::vector<std::string> steps;
  const auto task =
      TaskHandle<std::string>::start([&](CancellationToken token) -> QCoro::Task<std::string> {
        try {
          co_await sleep(clock, seconds(60), token);
        } catch (const CancellationError&) {
          steps.push_back("cancelled");
        }
        // Needs a fresh token: the body's own is already cancelled and would end this sleep at
        // once with another CancellationError.
        co_await sleep(clock, seconds(1), CancellationToken());  // closing step
        steps.push_back("closed");
        // Ends the task as cancelled. Had the body returned a string here, awaiters would get that
        // value although cancel() was called.
        throw CancellationError();
      });
  settle();
  std::vector<std::string> seen;
  awaitValue(task, &seen);
  bool finished = false;
  [](TaskHandle<std::string> task, bool* finished) -> QCoro::Task<void> {
    co_await task.finished();
    *finished = true;
  }(task, &finished);

  // Cancels from a thread without an event loop. The join makes sure the request is in before
  // settle() lets the body resume on the test's thread.
  std::thread([task] { task.cancel(); }).join();
  settle();
  EXPECT_TRUE(task.isCancelled());
  EXPECT_EQ(steps, std::vector<std::string>{"cancelled"});
  // The body now sits in its closing sleep, so neither the value nor finished() may have come
  // through yet.
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(finished);

  clock.advance(seconds(1));
  ASSERT_TRUE(runUntil([&] { return seen.size() == 1 && finished; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"cancelled", "closed"}));
  EXPECT_EQ(seen, std::vector<std::string>{"cancelled"});
  // The exception is kept in the shared state and rethrown for each awaiter, also for one that
  // comes after the end.
  awaitValue(task, &seen);
  ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], "cancelled");
}

TEST(TaskHandle, ErrorReachesEveryAwaiterAndDroppedHandlesDoNotCancel) {
  VirtualClock clock;
  std::vector<std::string> seen;
  bool cancelled = false;
  {
    const auto task =
        TaskHandle<std::string>::start([&](CancellationToken token) -> QCoro::Task<std::string> {
          co_await sleep(clock, seconds(1), token);
          // Read after the sleep, when the local handle is long gone; false shows that dropping it
          // left the token alone.
          cancelled = token.isCancelled();
          throw std::runtime_error("catalog refused");
        });
    awaitValue(task, &seen);
    // The block ends right after this, before the body has started. The queued run() holds the
    // state by itself, so the task still goes ahead.
    awaitValue(task, &seen);
  }
  settle();
  clock.advance(seconds(1));
  ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(seen, (std::vector<std::string>{"error: catalog refused", "error: catalog refused"}));
}

TEST(TaskHandle, ServesAwaitersOnTheRealClock) {
  // Taken before the task is queued, so the span contains the whole sleep.
  const auto start = std::chrono::steady_clock::now();
  const auto task =
      TaskHandle<std::string>::start([](CancellationToken token) -> QCoro::Task<std::string> {
        co_await sleep(continuousClock(), std::chrono::milliseconds(20), token);
        co_return "slept";
      });
  std::vector<std::string> seen;
  awaitValue(task, &seen);
  awaitValue(task, &seen);
  ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(seen, (std::vector<std::string>{"slept", "slept"}));
}

TEST(TaskHandle, VoidTaskCanBeAwaited) {
  int runs = 0;
  const auto task = TaskHandle<>::start([&runs](CancellationToken) -> QCoro::Task<void> {
    ++runs;
    co_return;
  });
  finish(task.value());
  // A second await gets the stored outcome and must not run the body again, hence the count of 1.
  finish(task.value());
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace platform::async

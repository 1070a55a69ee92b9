/*
 * Sends work to a serial queue or a one-thread pool with runOn and checks where it ran, which
 * thread the coroutine resumed on, and how results, exceptions and cancellation come back. Each
 * test puts the await in a small lambda coroutine and hands its task to finish(), which gives the
 * value or rethrows. The worker objects are locals declared before the calls, since queueWork
 * keeps only a reference to the executor.
 */
#include "platform/async/run_on.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/async-core/serial_queue.h"
#include "platform/async-core/utility_pool.h"
#include "testing/event_loop.h"

namespace platform::async {
namespace {

using testing_support::finish;

TEST(RunOn, RunsOnTheWorkerAndResumesOnTheCallersThread) {
  SerialQueue queue("test.worker");
  bool ranOnQueue = false;
  QThread* resumedOn = nullptr;
  const auto call = [&]() -> QCoro::Task<std::unique_ptr<int>> {
    // Owning a unique_ptr makes this closure move-only, and what it returns is move-only too, so
    // the call compiles only while no step copies the work or the result.
    auto work = [&, owned = std::make_unique<int>(5)]() mutable {
      ranOnQueue = queue.isCurrent();
      return std::move(owned);
    };
    auto result = co_await runOn(queue, std::move(work));
    resumedOn = QThread::currentThread();
    co_return result;
  };
  EXPECT_EQ(*finish(call()), 5);
  EXPECT_TRUE(ranOnQueue);
  EXPECT_EQ(resumedOn, QThread::currentThread());
}

// Any thread with an event loop can await, not only the GUI thread.
TEST(RunOn, CallerOnAnotherEventLoopThreadResumesThere) {
  SerialQueue queue("test.worker");
  QThread loopThread;
  loopThread.start();
  QObject context;
  context.moveToThread(&loopThread);
  std::atomic<QThread*> resumedOn{nullptr};
  const auto call = [&]() -> QCoro::Task<void> {
    co_await runOn(queue, [] { return 1; });
    resumedOn = QThread::currentThread();
  };
  // The context object lives on loopThread, so the functor is queued there and the coroutine
  // starts on that thread. Its task is discarded; the coroutine goes on by itself, and runUntil
  // keeps the captured locals alive until it has resumed.
  QMetaObject::invokeMethod(&context, [&] { call(); });
  ASSERT_TRUE(testing_support::runUntil([&] { return resumedOn != nullptr; }));
  EXPECT_EQ(resumedOn, &loopThread);
  loopThread.quit();
  loopThread.wait();
}

TEST(RunOn, RethrowsWhatTheWorkThrew) {
  UtilityPool pool("test-utility", 1);
  const auto call = [&]() -> QCoro::Task<void> {
    co_await runOn(pool, [] { throw std::out_of_range("no such clip"); });
  };
  EXPECT_THROW(finish(call()), std::out_of_range);
}

TEST(RunOn, ResultOfWorkWhoseCallerGaveUpIsDroppedOnTheWorker) {
  SerialQueue queue("test.worker");
  std::promise<void> release;
  auto released = release.get_future().share();
  auto result = std::make_shared<int>(1);
  const std::weak_ptr<int> watched = result;
  CancellationToken token;
  const auto call = [&]() -> QCoro::Task<void> {
    // Moving the pointer into the closure leaves `result` null, so from here the work is the sole
    // owner and `watched` can tell when the value is gone.
    auto work = [released, owned = std::move(result)]() mutable {
      released.wait();
      return std::move(owned);
    };
    co_await runOn(queue, std::move(work), token);
  };
  auto waiting = call();
  // The work cannot return before release is set, so the cancellation is sure to come first.
  token.cancel();
  EXPECT_THROW(finish(std::move(waiting)), CancellationError);
  release.set_value();
  // The empty block queues behind the work on the same serial queue, so the value has been
  // returned and dropped before the check.
  queue.sync([] {});
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace platform::async

/*
 * Tests the continuation on its own, then puts a sleep, a signal wait, a worker result and an
 * actor call through the same three cases: cancelled before, during and after the await. Each
 * awaitable is an Awaited pair, one function that awaits and one that brings about the awaited
 * event, both working on the Subjects object of the fixture. record() turns the end of an await
 * into an Outcome that the tests compare.
 */
#include "platform/async/continuation.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/async-core/serial_queue.h"
#include "platform/async/actor.h"
#include "platform/async/run_on.h"
#include "platform/async/signal_wait.h"
#include "platform/async/sleep.h"
#include "testing/event_loop.h"

namespace platform::async {
namespace {

using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;

enum class Outcome { Pending, Completed, Cancelled, Failed };

// Awaits once and records how the await ended.
QCoro::Task<void> record(std::function<QCoro::Task<void>(CancellationToken)> await,
                         CancellationToken token, Outcome* outcome) {
  try {
    // `await` was taken by value, so the closure lives in this coroutine's frame for as long as
    // the coroutine it started reads captures through it.
    co_await await(token);
    *outcome = Outcome::Completed;
  } catch (const CancellationError&) {
    *outcome = Outcome::Cancelled;
  } catch (...) {
    *outcome = Outcome::Failed;
  }
}

TEST(Continuation, ResumesOnTheAwaitingThreadAfterTheResumingCallReturned) {
  std::optional<Continuation<std::string>> continuation;
  std::string value;
  QThread* resumedOn = nullptr;
  // A named closure: a coroutine reads its captures through the closure.
  const auto body = [&]() -> QCoro::Task<void> {
    value = co_await suspend<std::string>(
        [&](const Continuation<std::string>& c) { continuation = c; });
    resumedOn = QThread::currentThread();
  };
  // Runs the body up to its suspension, so `continuation` is set before the thread below uses it.
  auto task = body();

  bool firstWon = false;
  bool laterLost = false;
  // The join makes the flags readable here. The resumption is queued to this thread, whose loop
  // has not turned yet, so `value` is still empty afterwards.
  std::thread([&] {
    firstWon = continuation->resume(std::string("first"));
    laterLost = !continuation->resume(std::string("second")) && !continuation->cancel();
  }).join();
  EXPECT_EQ(value, "") << "must not run inside resume()";

  ASSERT_TRUE(runUntil([&] { return task.isReady(); }));
  EXPECT_TRUE(firstWon);
  EXPECT_TRUE(laterLost);
  EXPECT_EQ(value, "first");
  EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST(Continuation, FailureAndThrowingSetupReachTheAwaiter) {
  const auto failing = []() -> QCoro::Task<void> {
    // Fails the continuation while the setup is still running. The resumption is only queued, so
    // the coroutine is fully suspended before it continues.
    co_await suspend<int>([](const Continuation<int>& c) {
      c.fail(std::make_exception_ptr(std::runtime_error("engine stopped")));
    });
  };
  const auto throwingSetup = []() -> QCoro::Task<void> {
    // The awaiter catches what the setup throws and passes it to fail(), so it arrives at the
    // co_await like any other failure.
    co_await suspend<void>([](const Continuation<void>&) { throw std::logic_error("bad setup"); });
  };
  EXPECT_THROW(finish(failing()), std::runtime_error);
  EXPECT_THROW(finish(throwingSetup()), std::logic_error);
}

TEST(Continuation, WhatTheSetupReturnsIsKeptUntilResumption) {
  std::weak_ptr<int> kept;
  std::optional<Continuation<void>> continuation;
  const auto body = [&]() -> QCoro::Task<void> {
    co_await suspend<void>([&](const Continuation<void>& c) {
      continuation = c;
      auto resource = std::make_shared<int>(7);
      kept = resource;
      return resource;
    });
  };
  auto task = body();
  settle();
  // The setup's own shared_ptr is gone by now, so only the copy kept by the awaiter can hold the
  // resource; the weak_ptr watches without owning.
  EXPECT_FALSE(kept.expired());
  continuation->resume();
  settle();
  EXPECT_TRUE(task.isReady());
  EXPECT_TRUE(kept.expired());
}

// Opens once; work on a worker thread waits for it.
class Gate {
 public:
  // The condition is checked before sleeping, so a wait that starts after open() returns at once.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      // Set under the mutex, so that a waiter between its check and its sleep cannot miss the
      // change and sleep on.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Q_OBJECT in a .cpp file needs the generated .moc file included at the end.
class Pinger : public QObject {
  Q_OBJECT
 signals:
  void pinged();
};

// One awaitable of the toolkit, and how to make what it waits for happen.
struct Awaited {
  std::function<QCoro::Task<void>(CancellationToken)> await;
  std::function<void()> happen;
};

struct Subjects {
  VirtualClock clock;
  Pinger pinger;
  Gate gate;
  std::atomic<int> workDone{0};
  SerialQueue queue{"test.worker"};
  Actor actor{"test.actor"};
  // A test may end with work still blocked at the gate. The destructor body runs before any member
  // is destroyed, so that work is let go while the gate and the counter exist. `queue` and `actor`
  // are declared after both and so are destroyed before them.
  ~Subjects() { gate.open(); }

  // Blocking work that finishes once the gate opens.
  std::function<int()> work() {
    return [this] {
      gate.wait();
      ++workDone;
      return 42;
    };
  }
  void finishWork() {
    gate.open();
    // An assertion that fails here leaves only this function, not the test that called it.
    ASSERT_TRUE(runUntil([&] { return workDone == 1; }));
  }
};

struct AwaitableCase {
  const char* name;
  std::function<Awaited(Subjects&)> make;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const AwaitableCase& c, std::ostream* os) { *os << c.name; }

// The closures refer to the Subjects they were made from, which must outlive them. An entry added
// here goes through all three cancellation tests.
const AwaitableCase kAwaitables[] = {
    {"Sleep",
     [](Subjects& s) {
       return Awaited{[&s](CancellationToken token) -> QCoro::Task<void> {
                        co_await sleep(s.clock, std::chrono::seconds(30), token);
                      },
                      [&s] { s.clock.advance(std::chrono::seconds(30)); }};
     }},
    {"SignalWait",
     [](Subjects& s) {
       return Awaited{[&s](CancellationToken token) -> QCoro::Task<void> {
                        co_await waitForSignal(&s.pinger, &Pinger::pinged, token);
                      },
                      [&s] { emit s.pinger.pinged(); }};
     }},
    {"WorkerResult",
     [](Subjects& s) {
       return Awaited{[&s](CancellationToken token) -> QCoro::Task<void> {
                        // EXPECT rather than ASSERT, because ASSERT contains a plain return, which
                        // a coroutine may not have.
                        EXPECT_EQ(co_await runOn(s.queue, s.work(), token), 42);
                      },
                      [&s] { s.finishWork(); }};
     }},
    {"ActorCall",
     [](Subjects& s) {
       return Awaited{[&s](CancellationToken token) -> QCoro::Task<void> {
                        EXPECT_EQ(co_await s.actor.run(s.work(), token), 42);
                      },
                      [&s] { s.finishWork(); }};
     }},
};

class CancellableAwaitable : public ::testing::TestWithParam<AwaitableCase> {
 protected:
  Subjects subjects_;
  // Built from `subjects_`, which must therefore stay declared above it.
  Awaited awaited_ = GetParam().make(subjects_);
  CancellationToken token_;
  Outcome outcome_ = Outcome::Pending;
};

TEST_P(CancellableAwaitable, CancelledBeforeTheAwaitThrowsWithoutSuspending) {
  token_.cancel();
  record(awaited_.await, token_, &outcome_);
  // Checked without turning the event loop: the outcome can be set already only if the await never
  // suspended.
  EXPECT_EQ(outcome_, Outcome::Cancelled);
}

TEST_P(CancellableAwaitable, CancelledDuringTheAwaitResumesAtOnceAndOnlyOnce) {
  record(awaited_.await, token_, &outcome_);
  settle();
  ASSERT_EQ(outcome_, Outcome::Pending);
  token_.cancel();
  settle();
  EXPECT_EQ(outcome_, Outcome::Cancelled);
  // The awaited event now comes too late; its result must not change the recorded outcome.
  awaited_.happen();
  settle();
  EXPECT_EQ(outcome_, Outcome::Cancelled);
}

TEST_P(CancellableAwaitable, CancelledAfterTheAwaitChangesNothing) {
  record(awaited_.await, token_, &outcome_);
  settle();
  awaited_.happen();
  // A worker raises its counter before it returns the result, so the result may still be on its
  // way when happen() returns; hence the wait for the outcome itself.
  ASSERT_TRUE(runUntil([&] { return outcome_ != Outcome::Pending; }));
  EXPECT_EQ(outcome_, Outcome::Completed);
  token_.cancel();
  settle();
  EXPECT_EQ(outcome_, Outcome::Completed);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, CancellableAwaitable, ::testing::ValuesIn(kAwaitables),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::async

#include "continuation_test.moc"

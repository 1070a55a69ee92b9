/*
 * Waits for signals with waitForSignal and checks the value handed back, the thread resumed on,
 * and what happens when the sender is gone. Starting a coroutine runs it at once up to its first
 * suspension, so the connections exist when the call returns and a test can emit straight after
 * it. finish() then takes the task and gives its value or rethrows its exception.
 */
#include "platform/async/signal_wait.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include "testing/event_loop.h"

namespace platform::async {
namespace {

using testing_support::finish;
using testing_support::settle;

class Emitter : public QObject {
  Q_OBJECT
 public:
  // QObject::receivers() is protected, hence this wrapper. It counts connections to
  // valueChanged(int), so it reads 1 during a single wait and 0 once that wait has disconnected.
  int listeners() const { return receivers(SIGNAL(valueChanged(int))); }
 signals:
  void valueChanged(int value);
  void progressed(const QString& stage, int percent);
};

TEST(WaitForSignal, ResumesOnTheWaitingThreadWithTheArguments) {
  Emitter emitter;
  QThread* resumedOn = nullptr;
  const auto waitForValue = [&]() -> QCoro::Task<int> {
    const int value = co_await waitForSignal(&emitter, &Emitter::valueChanged, CancellationToken());
    resumedOn = QThread::currentThread();
    co_return value;
  };
  auto value = waitForValue();
  settle();
  EXPECT_EQ(emitter.listeners(), 1);
  // The emission is over before the test thread looks at the task, because of the join. The
  // connected lambda ran on the foreign thread, so the check of resumedOn shows that the
  // continuation moved back.
  std::thread([&] { emit emitter.valueChanged(7); }).join();

  EXPECT_EQ(finish(std::move(value)), 7);
  EXPECT_EQ(resumedOn, QThread::currentThread());
  EXPECT_EQ(emitter.listeners(), 0) << "the wait must disconnect when it ends";
}

TEST(WaitForSignal, GivesSeveralArgumentsAsATupleAndOnlyTheNextEmission) {
  Emitter emitter;
  const auto waitForProgress = [&]() -> QCoro::Task<std::tuple<QString, int>> {
    co_return co_await waitForSignal(&emitter, &Emitter::progressed, CancellationToken());
  };
  // Nothing is connected yet, so this emission is lost; signals are not stored for later waits.
  emit emitter.progressed("too early", 1);
  auto progress = waitForProgress();
  emit emitter.progressed("download", 40);
  // This second emission comes before the coroutine has been given a chance to resume. The result
  // must still be ("download", 40), so the first resume decides and later ones have no effect.
  emit emitter.progressed("install", 90);
  EXPECT_EQ(finish(std::move(progress)), std::make_tuple(QString("download"), 40));
}

TEST(WaitForSignal, WaitsForATimersSignalOnTheRealClock) {
  QTimer timer;
  timer.setSingleShot(true);
  // Read before the timer starts, so the measured span covers the whole 20 ms interval.
  const auto start = std::chrono::steady_clock::now();
  timer.start(std::chrono::milliseconds(20));
  const auto waitForTimeout = [&]() -> QCoro::Task<void> {
    co_await waitForSignal(&timer, &QTimer::timeout, CancellationToken());
  };
  finish(waitForTimeout());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(WaitForSignal, SenderDestroyedBeforeItEmitsEndsTheWait) {
  auto emitter = std::make_unique<Emitter>();
  const auto waitForValue = [&]() -> QCoro::Task<void> {
    co_await waitForSignal(emitter.get(), &Emitter::valueChanged, CancellationToken());
  };
  auto wait = waitForValue();
  settle();
  // ~QObject emits destroyed(), which the wait turns into a cancellation. The signal's own
  // arguments can no longer be had at that point.
  emitter.reset();
  EXPECT_THROW(finish(std::move(wait)), CancellationError);

  const auto waitForNobody = []() -> QCoro::Task<void> {
    // The cast gives the template a Sender type to deduce; a bare nullptr has none. The wait is
    // cancelled while it is being set up, before any connection is made.
    co_await waitForSignal(static_cast<Emitter*>(nullptr), &Emitter::valueChanged,
                           CancellationToken());
  };
  EXPECT_THROW(finish(waitForNobody()), CancellationError);
}

}  // namespace
}  // namespace platform::async

#include "signal_wait_test.moc"

// Event-loop helpers for Qt tests, which run on the GUI thread of the
// test program's QApplication.
#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace testing_support {

// Delivers every queued call, including those queued while delivering, so
// that coroutines resumed through the event loop have run.
inline void settle() {
  for (int round = 0; round < 20; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Settles when it goes out of scope. Declared before the objects of a test,
// it lets the tasks they cancel in their destructors run to their end, so
// no coroutine frame outlives the test.
struct SettleOnExit {
  SettleOnExit() = default;
  SettleOnExit(const SettleOnExit&) = delete;
  SettleOnExit& operator=(const SettleOnExit&) = delete;
  ~SettleOnExit() { settle(); }
};

// Runs the event loop until `done` holds or `limit` of real time passed
// (a limit that only stops a broken test from hanging); returns whether it
// held. `done` is asked once per round, so one that compares a new reading
// with the last (a picture settling) is not asked again once it held.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const QDeadlineTimer deadline(limit);
  for (;;) {
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

// Runs the event loop until `task` has ended; returns its value or rethrows
// its error. The minute's limit only ends a task that hangs: a loaded
// machine under the sanitizers takes seconds for what a quiet one does at
// once.
template <typename T>
T finish(QCoro::Task<T> task) {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Value> value;
  std::exception_ptr error;
  bool done = false;
  [](QCoro::Task<T> task, std::optional<Value>* value, std::exception_ptr* error,
     bool* done) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        value->emplace();
      } else {
        value->emplace(co_await task);
      }
    } catch (...) {
      *error = std::current_exception();
    }
    *done = true;
  }(std::move(task), &value, &error, &done);
  if (!runUntil([&] { return done; }, std::chrono::minutes(1))) {
    throw std::runtime_error("the task did not finish");
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace testing_support

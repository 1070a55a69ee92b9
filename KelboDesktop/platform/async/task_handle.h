// A started task that others can wait for and cancel. start() runs a
// coroutine body with a cancellation token of its own on a later turn of
// the calling thread's event loop (so the caller has its handle before the
// body runs). Any number of callers on any threads with an event loop can
// await value() or finished(), before or after the body ended: they resume
// when the body has truly ended, also after cancel(), so closing steps the
// body runs after a cancellation are done by then.
//
// Handles are counted: copies share the task. Letting every handle go does
// not cancel the task. All members may be called from any thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <QMetaObject>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/continuation.h"
#include "platform/async/gui_thread.h"

namespace platform::async {

template <typename T = void>
class TaskHandle {
 public:
  // `body` is called as body(token) and returns QCoro::Task<T>; the handle
  // keeps it alive until the task ends, so a lambda's captures stay valid.
  template <typename Body>
  static TaskHandle start(Body body) {
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    QMetaObject::invokeMethod(
        detail::currentThreadAnchor(), [state] { run(state); }, Qt::QueuedConnection);
    return TaskHandle(std::move(state));
  }
  // As start(), but the body runs on the GUI thread whichever thread starts
  // it: for a worker without an event loop of its own that starts a task.
  template <typename Body>
  static TaskHandle startOnGuiThread(Body body) {
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    postToGuiThread([state] { run(state); });
    return TaskHandle(std::move(state));
  }

  void cancel() const { state_->token.cancel(); }
  bool isCancelled() const { return state_->token.isCancelled(); }
  bool isFinished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // The body's value, or what it threw (CancellationError when it gave up
  // because it was cancelled). Needs a copyable T when awaited twice.
  QCoro::Task<T> value() const {
    const auto state = state_;
    co_await finished();
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      // A copy: QCoro 0.8 moves from any lvalue handed to co_return.
      co_return T(*state->value);
    }
  }

  // Resumes when the body has ended, whatever its outcome; never throws.
  auto finished() const {
    return suspend<void>([state = state_](const Continuation<void>& continuation) {
      std::lock_guard lock(state->mutex);
      if (state->finished) {
        continuation.resume();
      } else {
        state->waiters.push_back(continuation);
      }
    });
  }

 private:
  struct State {
    std::function<QCoro::Task<T>(CancellationToken)> body;
    CancellationToken token;
    // Written once by run() before `finished` is set under the mutex.
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
    mutable std::mutex mutex;
    bool finished = false;
    std::vector<Continuation<void>> waiters;
  };

  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static QCoro::Task<void> run(std::shared_ptr<State> state) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await state->body(state->token);
        state->value.emplace();
      } else {
        state->value.emplace(co_await state->body(state->token));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    std::vector<Continuation<void>> waiters;
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
      waiters.swap(state->waiters);
    }
    state->body = nullptr;
    for (const auto& waiter : waiters) waiter.resume();
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform::async

// The bridge between callbacks and coroutines: `co_await suspend<T>(...)`
// suspends the calling coroutine and hands a Continuation<T> to a setup
// function, which passes it to whatever will finish the wait (a timer, a
// signal, a worker thread, a queue of waiters).
//
// A continuation is resumed once: the first of resume(), fail() and cancel()
// decides, later calls return false and change nothing. They may be called
// from any thread. The coroutine always continues on its own thread, on a
// later turn of that thread's Qt event loop, never inside the call that
// resumed it; that thread must therefore run an event loop.
//
// With a cancellation token, a token cancelled before the await throws
// CancellationError without suspending, and a cancellation while suspended
// resumes the coroutine with CancellationError (or calls a handler of the
// caller's own). The handler is removed when the coroutine resumes.
// Whatever the setup function returns (a timer, a connection) is kept until
// then and released on the coroutine's thread.
//
// Caveats of the tools:
// - g++ 12 destroys twice the lambda and brace-initialised temporaries
//   written inside an await expression (`co_await runOn(queue, [p] {...})`
//   frees what `p` owns twice). Name such a lambda in a statement of its own
//   and pass it to the call in the co_await; a named awaitable is awaited as
//   `co_await std::move(awaitable)`.
// - QCoro 0.8 moves from any lvalue given to co_return, a member included:
//   co_return a copy of what must stay.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/async-core/cancellation.h"

namespace platform::async {

namespace detail {

// A QObject that lives on the calling thread, to post work to that thread.
QObject* currentThreadAnchor();

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
class ContinuationState : public std::enable_shared_from_this<ContinuationState<T>> {
 public:
  ContinuationState(std::coroutine_handle<> handle, QObject* anchor)
      : handle_(handle), anchor_(anchor) {}

  bool succeed(Stored<T> value) {
    if (!claim()) return false;
    value_.emplace(std::move(value));
    post();
    return true;
  }
  bool fail(std::exception_ptr error) {
    if (!claim()) return false;
    error_ = std::move(error);
    post();
    return true;
  }
  bool isResumed() const { return claimed_.load(std::memory_order_acquire); }

  // On the coroutine's thread, once resumed.
  T take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  bool claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  // The queued call holds the state until the coroutine has run.
  void post() {
    QMetaObject::invokeMethod(
        anchor_, [self = this->shared_from_this()] { self->handle_.resume(); },
        Qt::QueuedConnection);
  }

  const std::coroutine_handle<> handle_;
  QObject* const anchor_;
  std::atomic<bool> claimed_{false};
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
};

}  // namespace detail

template <typename T>
class Continuation {
 public:
  explicit Continuation(std::shared_ptr<detail::ContinuationState<T>> state)
      : state_(std::move(state)) {}

  template <typename V>
  bool resume(V&& value) const requires(!std::is_void_v<T>) {
    return state_->succeed(std::forward<V>(value));
  }
  bool resume() const requires std::is_void_v<T> { return state_->succeed({}); }
  bool fail(std::exception_ptr error) const { return state_->fail(std::move(error)); }
  bool cancel() const { return fail(std::make_exception_ptr(CancellationError())); }
  bool isResumed() const { return state_->isResumed(); }

 private:
  std::shared_ptr<detail::ContinuationState<T>> state_;
};

namespace detail {

struct CancelContinuation {
  template <typename T>
  void operator()(const Continuation<T>& continuation) const {
    continuation.cancel();
  }
};

template <typename T, typename Setup, typename OnCancel>
class Suspension {
  using Kept = std::invoke_result_t<Setup&, const Continuation<T>&>;

 public:
  Suspension(std::optional<CancellationToken> token, Setup setup, OnCancel onCancel)
      : token_(std::move(token)), setup_(std::move(setup)), onCancel_(std::move(onCancel)) {}

  bool await_ready() const noexcept { return token_ && token_->isCancelled(); }

  void await_suspend(std::coroutine_handle<> handle) {
    state_ = std::make_shared<ContinuationState<T>>(handle, currentThreadAnchor());
    const Continuation<T> continuation(state_);
    // The handler goes in first, so a cancellation from now on is seen by it
    // or by the setup, which may check the token.
    if (token_) {
      registration_ =
          token_->onCancel([onCancel = onCancel_, continuation] { onCancel(continuation); });
    }
    try {
      if constexpr (std::is_void_v<Kept>) {
        setup_(continuation);
      } else {
        kept_.emplace(setup_(continuation));
      }
    } catch (...) {
      continuation.fail(std::current_exception());
    }
  }

  T await_resume() {
    registration_.reset();
    kept_.reset();
    if (!state_) throw CancellationError();
    return state_->take();
  }

 private:
  std::optional<CancellationToken> token_;
  Setup setup_;
  OnCancel onCancel_;
  std::shared_ptr<ContinuationState<T>> state_;
  CancellationRegistration registration_;
  std::optional<Stored<Kept>> kept_;
};

}  // namespace detail

// Suspends until the continuation handed to `setup` is resumed.
template <typename T, typename Setup>
auto suspend(Setup setup) {
  return detail::Suspension<T, Setup, detail::CancelContinuation>(std::nullopt, std::move(setup),
                                                                  {});
}

// The same, and a cancellation of `token` resumes with CancellationError.
template <typename T, typename Setup>
auto suspend(CancellationToken token, Setup setup) {
  return detail::Suspension<T, Setup, detail::CancelContinuation>(std::move(token),
                                                                  std::move(setup), {});
}

// The same, but a cancellation calls onCancel(continuation) instead, on the
// cancelling thread; it decides whether and how the continuation resumes.
template <typename T, typename Setup, typename OnCancel>
auto suspend(CancellationToken token, Setup setup, OnCancel onCancel) {
  return detail::Suspension<T, Setup, OnCancel>(std::move(token), std::move(setup),
                                                std::move(onCancel));
}

}  // namespace platform::async

// A counting semaphore for asynchronous work: at most `limit` operations of
// one kind run at once. A caller takes a permit before the work and gives it
// back afterwards; while every permit is taken, callers wait and are served
// strictly in the order they asked. A waiting caller whose token is
// cancelled leaves the queue with CancellationError and takes no permit.
//
// Threads: the pool is confined to the thread that created it (the GUI
// thread in the application), whose event loop is its serial executor.
// acquire(), release() and withPermit() are called there; a cancellation,
// from whatever thread it comes, only posts the waiter's removal there. A
// waiter handed a permit resumes there too, on a later turn of the event
// loop, never inside the release() that served it. A permit handed over
// that way belongs to the waiter even if its token is cancelled before it
// resumes.
//
// The pool is shared (std::shared_ptr); a waiting acquire() keeps it alive.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QThread>
#include <QUuid>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async-core/cancellation.h"
#include "platform/async/continuation.h"

namespace platform::async {

class AsyncPermitPool : public std::enable_shared_from_this<AsyncPermitPool> {
 public:
  using CancellationToken = platform::async::CancellationToken;

  // A limit below 1 is a programming error and ends the program. `newId`
  // makes the identity of each waiting call; tests may pass their own.
  static std::shared_ptr<AsyncPermitPool> create(
      int limit, std::function<QUuid()> newId = [] { return QUuid::createUuid(); });

  // Returns once the caller holds a permit. Throws CancellationError when
  // `token` is cancelled before a permit was handed to the caller.
  QCoro::Task<void> acquire(CancellationToken token);
  // Gives one permit back: exactly once for every acquire() that returned.
  // A release without a permit held ends the program.
  void release();
  // Runs `operation` (which returns a QCoro::Task) while holding a permit
  // and gives the permit back however it ends; returns its result or
  // rethrows its error unchanged. A caller cancelled while it waited gets
  // CancellationError and the operation does not run, even when a permit
  // reached it first (the permit then goes straight back). With g++ 12, a
  // lambda that owns anything is named before the co_await (continuation.h).
  template <typename Operation>
  auto withPermit(CancellationToken token, Operation operation) -> decltype(operation());

  int limit() const { return limit_; }
  int active() const { return active_; }
  size_t waiting() const { return waiters_.size(); }

 private:
  struct Waiter {
    QUuid id;
    platform::async::Continuation<void> continuation;
  };

  AsyncPermitPool(int limit, std::function<QUuid()> newId);
  void cancel(const QUuid& id);
  void checkThread(const char* operation) const;

  const int limit_;
  const std::function<QUuid()> newId_;
  QThread* const thread_;
  QObject* const executor_;
  int active_ = 0;
  std::deque<Waiter> waiters_;
};

template <typename Operation>
auto AsyncPermitPool::withPermit(CancellationToken token, Operation operation)
    -> decltype(operation()) {
  const auto self = shared_from_this();
  co_await acquire(token);
  if (token.isCancelled()) {
    release();
    throw platform::async::CancellationError();
  }
  using Result = typename decltype(operation())::value_type;
  if constexpr (std::is_void_v<Result>) {
    try {
      co_await operation();
    } catch (...) {
      release();
      throw;
    }
    release();
  } else {
    std::optional<Result> result;
    try {
      result.emplace(co_await operation());
    } catch (...) {
      release();
      throw;
    }
    release();
    co_return std::move(*result);
  }
}

}  // namespace platform::async

#include "platform/async/async_permit_pool.h"

#include <QtGlobal>

#include <algorithm>

namespace platform::async {

using platform::async::CancellationError;
using platform::async::Continuation;

std::shared_ptr<AsyncPermitPool> AsyncPermitPool::create(int limit, std::function<QUuid()> newId) {
  if (limit < 1) qFatal("AsyncPermitPool: limit %d is below 1", limit);
  return std::shared_ptr<AsyncPermitPool>(new AsyncPermitPool(limit, std::move(newId)));
}

AsyncPermitPool::AsyncPermitPool(int limit, std::function<QUuid()> newId)
    : limit_(limit),
      newId_(std::move(newId)),
      thread_(QThread::currentThread()),
      executor_(platform::async::detail::currentThreadAnchor()) {}

QCoro::Task<void> AsyncPermitPool::acquire(CancellationToken token) {
  checkThread("acquire");
  if (token.isCancelled()) throw CancellationError();
  if (active_ < limit_) {
    ++active_;
    co_return;
  }
  const auto self = shared_from_this();
  const QUuid id = newId_();
  const auto queue = [&](const Continuation<void>& continuation) {
    if (token.isCancelled()) {
      continuation.cancel();
    } else {
      waiters_.push_back({id, continuation});
    }
  };
  // The handler touches nothing of the pool: it only posts the removal to
  // the pool's thread, where release() may have served the waiter first.
  const auto postCancel = [self, id](const Continuation<void>&) {
    QMetaObject::invokeMethod(
        self->executor_, [self, id] { self->cancel(id); }, Qt::QueuedConnection);
  };
  // Named outside the co_await: g++ 12 destroys lambda temporaries of an
  // await expression twice.
  auto waiting = platform::async::suspend<void>(token, queue, postCancel);
  co_await std::move(waiting);
}

void AsyncPermitPool::release() {
  checkThread("release");
  if (waiters_.empty()) {
    if (active_ == 0) qFatal("AsyncPermitPool: release() without a permit held");
    --active_;
    return;
  }
  // The permit passes straight to the oldest waiter; active_ is unchanged.
  const Waiter oldest = std::move(waiters_.front());
  waiters_.pop_front();
  oldest.continuation.resume();
}

void AsyncPermitPool::cancel(const QUuid& id) {
  const auto it =
      std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
  if (it == waiters_.end()) return;
  const Waiter waiter = std::move(*it);
  waiters_.erase(it);
  waiter.continuation.cancel();
}

void AsyncPermitPool::checkThread(const char* operation) const {
  if (QThread::currentThread() != thread_) {
    qFatal("AsyncPermitPool: %s() called off the pool's thread", operation);
  }
}

}  // namespace platform::async

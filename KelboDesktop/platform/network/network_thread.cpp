#include "platform/network/network_thread.h"

namespace platform::network {

NetworkThread::NetworkThread(const QString& name) {
  thread_.setObjectName(name);
  context_.moveToThread(&thread_);
  thread_.start();
}

NetworkThread::~NetworkThread() {
  close(nullptr);
  wait();
}

bool NetworkThread::close(std::function<void()> last) {
  std::lock_guard lock(postLock_);
  if (closed_) return false;
  closed_ = true;
  QMetaObject::invokeMethod(
      &context_,
      [last = std::move(last)] {
        if (last) last();
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  return true;
}

bool NetworkThread::isClosed() {
  std::lock_guard lock(postLock_);
  return closed_;
}

void NetworkThread::wait() { thread_.wait(); }

}  // namespace platform::network

#include "platform/network/network_thread.h"

#include <QDeadlineTimer>
#include <chrono>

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

void NetworkThread::wait() {
  // The closing work is posted to the thread; at process exit, after the
  // application object is gone, a posted event may never be delivered, so
  // the thread is told to end directly rather than waited for forever.
  if (thread_.wait(QDeadlineTimer(std::chrono::seconds(5)))) return;
  thread_.quit();
  thread_.wait();
}

}  // namespace platform::network

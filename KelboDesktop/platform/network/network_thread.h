// A thread of its own for a network client: an object living on it (parent
// the client's network manager to it) and a queue of work run there. Work
// may be posted from any thread until the thread is closed; closing queues
// the client's last work (abort what runs, delete the manager), after which
// the thread ends. The owner closes and waits before it goes; destruction
// does both if the owner did not. Never wait on the thread from itself.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <mutex>

namespace platform::network {

class NetworkThread {
 public:
  explicit NetworkThread(const QString& name);
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // Lives on the thread: children made there and work posted run there.
  QObject& context() { return context_; }

  // Queues `work` on the thread; false, and `work` dropped, once closed.
  template <typename Work>
  bool post(Work work) {
    std::lock_guard lock(postLock_);
    if (closed_) return false;
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
    return true;
  }

  // Refuses every later post and queues `last` (may be empty), after which
  // the thread ends. False when it was closed before, and `last` dropped.
  bool close(std::function<void()> last);

  bool isClosed();

  // Waits for the thread to end.
  void wait();

 private:
  QThread thread_;
  QObject context_;
  std::mutex postLock_;
  bool closed_ = false;
};

}  // namespace platform::network

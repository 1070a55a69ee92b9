#include "platform/async-core/utility_pool.h"

#include <pthread.h>

#include <algorithm>

namespace platform::async {

UtilityPool::UtilityPool(std::string name, size_t threads)
    : name_(std::move(name)), size_(std::max<size_t>(threads, 1)) {}

UtilityPool::~UtilityPool() { drain(); }

void UtilityPool::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!draining_ || running_ > 0) {
      if (!started_) {
        started_ = true;
        for (size_t i = 0; i < size_; ++i) {
          threads_.emplace_back([this] { run(); });
          ++running_;  // the new thread cannot leave before the lock is released
        }
      }
      queue_.push_back(std::move(work));
      wake_.notify_one();
      return;
    }
  }
  work();
}

void UtilityPool::drain() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

// A thread leaves only when the queue is empty while draining; it decides
// under the lock that async() queues under, so an item is queued only while
// some thread will still see it.
void UtilityPool::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    } else if (draining_) {
      --running_;
      return;
    } else {
      wake_.wait(lock);
    }
  }
}

UtilityPool& utilityPool() {
  static UtilityPool pool("kelbo-utility", 4);
  return pool;
}

}  // namespace platform::async

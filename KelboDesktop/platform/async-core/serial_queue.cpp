/*
 * Runs work on one thread fed from two containers: a deque of ready items and a heap of delayed
 * ones. Callers add to either under the sleeper's mutex and then notify; the thread moves due
 * items into the deque, takes the front one and performs it. The stop flag is looked at only when
 * the deque is empty.
 */
#include "platform/async-core/serial_queue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>

namespace platform::async {

WorkItem::WorkItem(std::function<void()> work) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
}

void WorkItem::perform() const {
  if (!isCancelled()) state_->work();
}

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : label_(std::move(label)), clock_(clock), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(sleeper_->mutex);
    stopping_ = true;
  }
  sleeper_->wake.notify_all();
  thread_.join();
}

void SerialQueue::async(std::function<void()> work) { async(WorkItem(std::move(work))); }

void SerialQueue::async(const WorkItem& item) {
  {
    std::lock_guard lock(sleeper_->mutex);
    // Items already due must go in ahead of this one, even when the thread is busy and has not
    // moved them yet.
    moveDueItems();
    ready_.push_back(item);
  }
  sleeper_->wake.notify_all();
}

void SerialQueue::asyncAfter(Duration delay, std::function<void()> work) {
  asyncAfter(delay, WorkItem(std::move(work)));
}

void SerialQueue::asyncAfter(Duration delay, const WorkItem& item) {
  const Duration deadline = clock_.now() + std::max(delay, Duration::zero());
  {
    std::lock_guard lock(sleeper_->mutex);
    // The counter breaks ties in the heap, which alone would not keep equal deadlines in the order
    // they were added.
    delayed_.push({deadline, delayedCount_++, item});
  }
  sleeper_->wake.notify_all();
}

void SerialQueue::sync(const std::function<void()>& work) {
  if (isCurrent()) {
    std::fprintf(stderr, "SerialQueue \"%s\": sync() called on the queue's own thread\n",
                 label_.c_str());
    std::abort();
  }
  std::promise<void> done;
  async([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      // Caught here because an exception that left the work would end the program; the future
      // carries it to the blocked caller.
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

// Due items join the end of the queue in deadline order, ahead of whatever
// is queued after their deadline passed; called with the lock held.
void SerialQueue::moveDueItems() {
  if (delayed_.empty()) return;
  const Duration now = clock_.now();
  while (!delayed_.empty() && delayed_.top().deadline <= now) {
    ready_.push_back(delayed_.top().item);
    delayed_.pop();
  }
}

void SerialQueue::run() {
  // Linux allows 16 bytes including the terminator and rejects a longer name instead of cutting
  // it.
  pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
  std::unique_lock lock(sleeper_->mutex);
  for (;;) {
    moveDueItems();
    if (!ready_.empty()) {
      std::optional<WorkItem> item(std::move(ready_.front()));
      ready_.pop_front();
      // Work runs unlocked because it may queue more items, and async() takes this same mutex.
      lock.unlock();
      item->perform();
      // Released before locking again: what the work holds may queue more.
      item.reset();
      lock.lock();
    } else if (stopping_) {
      return;
    } else if (delayed_.empty()) {
      sleeper_->wake.wait(lock);
    } else {
      // An early return does no harm, since the loop examines both containers again; a new item
      // with an earlier deadline wakes the thread the same way.
      clock_.waitUntil(sleeper_, lock, delayed_.top().deadline);
    }
  }
}

}  // namespace platform::async

// A serial queue: one thread of its own that runs work items one at a time,
// first in, first out. A delayed item joins the end of the queue once its
// delay has passed on the queue's clock; an item cancelled before it starts
// never runs. The clock is injectable so tests run delays on virtual time.
//
// Every member but the destructor may be called from any thread. sync()
// from the queue's own thread would wait on itself forever: it is a
// programming error that ends the program with a message. The destructor
// runs the items already queued (and those they queue), drops delayed items
// not yet due, and joins the thread; it must not run on the queue itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/async-core/clock.h"
#include "platform/async-core/executor.h"

namespace platform::async {

// A unit of work that can be cancelled until it starts. Copies share the
// item, so the holder keeps one to cancel what it handed to a queue.
class WorkItem {
 public:
  explicit WorkItem(std::function<void()> work);

  // An item that has not started will not run; one that is running goes on
  // (it can look at isCancelled()).
  void cancel() const { state_->cancelled.store(true, std::memory_order_release); }
  bool isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

 private:
  friend class SerialQueue;
  void perform() const;

  struct State {
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
  };
  std::shared_ptr<State> state_;
};

class SerialQueue final : public Executor {
 public:
  // `label` names the thread (cut to 15 bytes). The clock must outlive the
  // queue.
  explicit SerialQueue(std::string label, Clock& clock = UptimeClock::shared());
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> work) override;
  void async(const WorkItem& item);
  // Queues the item once `delay` has passed on the queue's clock, counted
  // from this call; items due at the same time keep their order.
  void asyncAfter(Duration delay, std::function<void()> work);
  void asyncAfter(Duration delay, const WorkItem& item);
  // Queues `work` and blocks until it has run; rethrows what it threw.
  void sync(const std::function<void()>& work);

  // True on the queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Delayed {
    Duration deadline;
    uint64_t order;
    WorkItem item;
    bool operator>(const Delayed& other) const {
      return deadline != other.deadline ? deadline > other.deadline : order > other.order;
    }
  };

  void run();
  void moveDueItems();

  const std::string label_;
  Clock& clock_;
  const std::shared_ptr<Sleeper> sleeper_ = std::make_shared<Sleeper>();
  // Guarded by sleeper_->mutex.
  std::deque<WorkItem> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  uint64_t delayedCount_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::async

// The pool for background work of low urgency, above all the destruction of
// engine handles, whose calls block until an engine thread has ended. Work
// runs on one of a few threads, started on first use, in no order relative
// to other work.
//
// drain() waits for every queued item, including those queued meanwhile,
// then joins the threads; main calls it on the process-wide pool before it
// returns, so no handle's destruction is cut off at exit. Work handed over
// after the threads are gone runs at once on the calling thread, so nothing
// is dropped. async() may be called from any thread; drain() from any
// thread but the pool's own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/async-core/executor.h"

namespace platform::async {

class UtilityPool final : public Executor {
 public:
  // `name` names the threads (cut to 15 bytes); `threads` is at least 1.
  UtilityPool(std::string name, size_t threads);
  // Drains.
  ~UtilityPool() override;
  UtilityPool(const UtilityPool&) = delete;
  UtilityPool& operator=(const UtilityPool&) = delete;

  void async(std::function<void()> work) override;
  void drain();

 private:
  void run();

  const std::string name_;
  const size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  size_t running_ = 0;
  bool draining_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool.
UtilityPool& utilityPool();

}  // namespace platform::async

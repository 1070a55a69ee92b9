// A mutex that remembers when a holder failed (threw) while holding it. Later
// lockers see the poison and can refuse to trust the guarded state.
#pragma once

#include <exception>
#include <mutex>

namespace support {

class PoisonMutex {
 public:
  // Runs `fn` under the lock and returns true, or returns false without
  // running it when a previous holder failed. If `fn` throws, the mutex is
  // poisoned and the exception propagates.
  template <class F>
  bool with_lock(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      fn();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }
  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace support

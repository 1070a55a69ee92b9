// The `changed` callback of an observer: its consumer may set or clear it
// on one thread while the observer calls it on another. A call runs a copy
// taken under the lock, so replacing the callback during a call lets that
// call finish with the old one, and a call never sees a half-written one.
// Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace preparation {

class ReportCallback {
 public:
  using Function = std::function<void(bool)>;

  ReportCallback() = default;
  ReportCallback(const ReportCallback&) = delete;
  ReportCallback& operator=(const ReportCallback&) = delete;

  template <typename F>
  requires std::is_constructible_v<Function, F> ReportCallback& operator=(F&& function) {
    Function next(std::forward<F>(function));
    {
      std::lock_guard lock(mutex_);
      function_.swap(next);
    }
    return *this;  // the old callback is released outside the lock
  }

  // Calls the callback set now, if any.
  void operator()(bool value) const {
    const Function current = get();
    if (current) current(value);
  }
  explicit operator bool() const { return static_cast<bool>(get()); }

 private:
  Function get() const {
    std::lock_guard lock(mutex_);
    return function_;
  }

  mutable std::mutex mutex_;
  Function function_;
};

}  // namespace preparation

// Clocks to wait on, as two roles: a Clock is what a thread blocks on (the
// serial queues), an AlarmClock is what a coroutine sleeps on (it calls back
// at a deadline instead of blocking). Times are durations since the clock's
// own zero. UptimeClock is the system's CLOCK_MONOTONIC, which stands still
// while the system is suspended; the alarm clocks of the system live beside
// the sleep (system_clocks.h). VirtualClock serves both roles in tests: its
// time moves only when advance() is called, so delays of minutes cost no
// real time. Every clock may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::async {

using Duration = std::chrono::nanoseconds;

// The lock and condition a blocked thread sleeps on, shared so that a clock
// whose time jumps can wake it.
struct Sleeper {
  std::mutex mutex;
  std::condition_variable wake;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Duration now() const = 0;
  // Called with `lock` held on sleeper->mutex: blocks until now() reaches
  // `deadline` or sleeper->wake is notified. It may return early; callers
  // check their condition again.
  virtual void waitUntil(const std::shared_ptr<Sleeper>& sleeper,
                         std::unique_lock<std::mutex>& lock, Duration deadline) = 0;
};

// A pending call of an AlarmClock; destroying it disarms it. Once the
// destructor has returned the call will not begin; it must not be destroyed
// from inside its own call.
class Alarm {
 public:
  virtual ~Alarm() = default;
};

class AlarmClock {
 public:
  virtual ~AlarmClock() = default;
  virtual Duration now() const = 0;
  // Calls `fire` once when now() reaches `deadline` (at once when it already
  // has). Each clock says on which thread.
  [[nodiscard]] virtual std::unique_ptr<Alarm> arm(Duration deadline,
                                                   std::function<void()> fire) = 0;
};

class UptimeClock final : public Clock {
 public:
  // The one instance; serial queues use it unless given another clock.
  static UptimeClock& shared();

  Duration now() const override;
  void waitUntil(const std::shared_ptr<Sleeper>& sleeper, std::unique_lock<std::mutex>& lock,
                 Duration deadline) override;
};

class VirtualClock final : public Clock, public AlarmClock {
 public:
  explicit VirtualClock(Duration start = Duration::zero()) : now_(start) {}
  // Alarms and blocked threads must be gone before the clock.
  ~VirtualClock() override = default;

  Duration now() const override;
  void waitUntil(const std::shared_ptr<Sleeper>& sleeper, std::unique_lock<std::mutex>& lock,
                 Duration deadline) override;
  // The alarm fires inside the advance() that reaches its deadline, on the
  // thread that calls advance(), or inside arm() when it has passed.
  [[nodiscard]] std::unique_ptr<Alarm> arm(Duration deadline, std::function<void()> fire) override;

  // Moves time forward by `step` (a negative step counts as zero), fires the
  // alarms now due in order of deadline (equal deadlines in arming order),
  // then wakes every thread blocked on the clock.
  void advance(Duration step);

 private:
  struct PendingAlarm;
  class VirtualAlarm;
  using AlarmKey = std::pair<Duration, uint64_t>;

  void disarm(const AlarmKey& key);

  mutable std::mutex mutex_;
  Duration now_;
  uint64_t armed_ = 0;
  std::map<AlarmKey, std::shared_ptr<PendingAlarm>> alarms_;
  std::vector<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace platform::async

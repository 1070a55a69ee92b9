/*
 * Provides two clocks for sleepers and alarms: one that follows the system's uptime and one whose
 * time moves only through advance(). In the virtual clock, waitUntil() records sleepers and arm()
 * records alarms under the clock's mutex. advance() moves the time and collects what is due under
 * that mutex, then releases it before firing alarms and waking sleepers, so the clock's mutex is
 * never held while another is taken there.
 */
#include "platform/async-core/clock.h"

#include <algorithm>

namespace platform::async {

UptimeClock& UptimeClock::shared() {
  static UptimeClock clock;
  return clock;
}

// libstdc++'s steady_clock reads CLOCK_MONOTONIC, and condition variables
// wait on it, so waits and readings agree.
Duration UptimeClock::now() const { return std::chrono::steady_clock::now().time_since_epoch(); }

// The caller holds the sleeper's lock. The wait can end before the deadline, by a notification or
// spuriously, so the caller has to check its condition again.
void UptimeClock::waitUntil(const std::shared_ptr<Sleeper>& sleeper,
                            std::unique_lock<std::mutex>& lock, Duration deadline) {
  sleeper->wake.wait_until(lock, std::chrono::steady_clock::time_point(deadline));
}

// An alarm's call, guarded so that firing and disarming exclude each other.
struct VirtualClock::PendingAlarm {
  std::mutex mutex;
  std::function<void()> fire;
};

class VirtualClock::VirtualAlarm final : public Alarm {
 public:
  VirtualAlarm(VirtualClock& clock, AlarmKey key, std::shared_ptr<PendingAlarm> pending)
      : clock_(clock), key_(key), pending_(std::move(pending)) {}
  ~VirtualAlarm() override {
    // Disarming stops a later advance() from finding the alarm. One already collected is handled
    // by the lock: it waits for a running call to return, and clearing the function stops a call
    // that has not begun.
    clock_.disarm(key_);
    std::lock_guard lock(pending_->mutex);
    pending_->fire = nullptr;
  }

 private:
  VirtualClock& clock_;
  AlarmKey key_;
  std::shared_ptr<PendingAlarm> pending_;
};

Duration VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::waitUntil(const std::shared_ptr<Sleeper>& sleeper,
                             std::unique_lock<std::mutex>& lock, Duration deadline) {
  {
    // Checked and registered in one step with advance(), which notifies
    // only after taking the sleeper's mutex, so no advance is missed.
    std::lock_guard clockLock(mutex_);
    if (now_ >= deadline) return;
    const bool known = std::any_of(sleepers_.begin(), sleepers_.end(),
                                   [&](const auto& s) { return s.lock() == sleeper; });
    // Held weakly and only once, however often the same sleeper waits; advance() drops expired
    // entries.
    if (!known) sleepers_.push_back(sleeper);
  }
  // Any advance() ends this wait, even one that stops short of the deadline.
  sleeper->wake.wait(lock);
}

std::unique_ptr<Alarm> VirtualClock::arm(Duration deadline, std::function<void()> fire) {
  auto pending = std::make_shared<PendingAlarm>();
  AlarmKey key;
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    // The running number keeps alarms with equal deadlines apart and fires them in the order they
    // were armed.
    key = {deadline, armed_++};
    due = deadline <= now_;
    if (!due) {
      pending->fire = std::move(fire);
      alarms_.emplace(key, pending);
    }
  }
  // Called after the mutex is released, so the function may use this clock. The returned handle
  // then has nothing left to disarm.
  if (due) fire();
  return std::make_unique<VirtualAlarm>(*this, key, std::move(pending));
}

void VirtualClock::disarm(const AlarmKey& key) {
  std::lock_guard lock(mutex_);
  alarms_.erase(key);
}

void VirtualClock::advance(Duration step) {
  std::vector<std::shared_ptr<PendingAlarm>> due;
  std::vector<std::shared_ptr<Sleeper>> blocked;
  {
    std::lock_guard lock(mutex_);
    // A negative step counts as zero; time never runs backwards.
    now_ += std::max(step, Duration::zero());
    // The largest number makes the bound include every alarm due exactly now. At time 5, keys {5,
    // 0} and {5, 1} are taken and {6, 2} stays.
    const auto end = alarms_.upper_bound({now_, UINT64_MAX});
    for (auto it = alarms_.begin(); it != end; ++it) due.push_back(it->second);
    alarms_.erase(alarms_.begin(), end);
    std::erase_if(sleepers_, [](const auto& s) { return s.expired(); });
    for (const auto& s : sleepers_) blocked.push_back(s.lock());
  }
  for (const auto& pending : due) {
    std::lock_guard lock(pending->mutex);
    // Empty if the alarm's handle was destroyed after collection. The time has already moved the
    // whole step, so now() gives the new time here, not the alarm's deadline.
    if (pending->fire) std::exchange(pending->fire, nullptr)();
  }
  for (const auto& sleeper : blocked) {
    // The sleeper may have expired between the clean-up and lock().
    if (!sleeper) continue;
    { std::lock_guard lock(sleeper->mutex); }
    sleeper->wake.notify_all();
  }
}

}  // namespace platform::async

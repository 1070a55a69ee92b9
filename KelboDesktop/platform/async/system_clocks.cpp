/*
 * Implements alarm clocks on top of timerfd. now() and arm() use the same clock id, so a deadline
 * computed as now() plus a duration can be handed to the kernel as an absolute time. arm() creates
 * and sets the descriptor, then passes it to a TimerfdAlarm, which waits for it to become readable
 * and calls the callback once. Destroying the alarm before that cancels it.
 */
#include "platform/async/system_clocks.h"

#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform::async {

namespace {

timespec toTimespec(Duration d) {
  // A zero it_value would disarm the timer; a deadline of 1 ns has passed.
  const auto ns = std::max<int64_t>(d.count(), 1);
  // 2'500'000'000 ns becomes {2, 500'000'000}; a deadline of zero or below becomes {0, 1}, which
  // fires at once.
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Closed last, after the notifier that watches it is gone.
struct FileDescriptor {
  ~FileDescriptor() { ::close(fd); }
  const int fd;
};

class TimerfdAlarm final : public Alarm {
 public:
  TimerfdAlarm(int fd, std::function<void()> fire)
      : fd_{fd}, fire_(std::move(fire)), notifier_(fd, QSocketNotifier::Read) {
    // The lambda holds `this`, which stays valid because the connection ends with notifier_, a
    // member of the same object.
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { expire(); });
  }

 private:
  void expire() {
    uint64_t expirations = 0;
    // An expired timer yields exactly eight bytes. The descriptor is non-blocking, so if it has
    // not expired the read fails at once and the alarm stays armed.
    if (::read(fd_.fd, &expirations, sizeof expirations) != sizeof expirations) return;
    notifier_.setEnabled(false);
    // The callback is moved out to a temporary before it is called, so it may destroy this alarm
    // without destroying the function that is running. No member may be touched after this call.
    std::exchange(fire_, nullptr)();
  }

  // Declaration order matters: members are destroyed in reverse, so fd_ has to stay ahead of
  // notifier_.
  FileDescriptor fd_;
  std::function<void()> fire_;
  QSocketNotifier notifier_;
};

}  // namespace

TimerCalls TimerCalls::system() { return {::clock_gettime, ::timerfd_create, ::timerfd_settime}; }

SystemAlarmClock SystemAlarmClock::uptime(TimerCalls calls) {
  return SystemAlarmClock(CLOCK_MONOTONIC, calls);
}

SystemAlarmClock SystemAlarmClock::continuous(TimerCalls calls) {
  return SystemAlarmClock(CLOCK_BOOTTIME, calls);
}

Duration SystemAlarmClock::now() const {
  timespec ts{};
  calls_.clockGettime(id_, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::unique_ptr<Alarm> SystemAlarmClock::arm(Duration deadline, std::function<void()> fire) {
  const int fd = calls_.timerfdCreate(id_, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  const itimerspec when{{0, 0}, toTimespec(deadline)};
  if (calls_.timerfdSettime(fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    // close() may overwrite errno, so it is saved first. No alarm owns the descriptor yet, which
    // is why this path closes it by hand.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "timerfd_settime");
  }
  return std::make_unique<TimerfdAlarm>(fd, std::move(fire));
}

AlarmClock& uptimeClock() {
  // Built on first use, and only once even if several threads get here together.
  static SystemAlarmClock clock = SystemAlarmClock::uptime();
  return clock;
}

AlarmClock& continuousClock() {
  static SystemAlarmClock clock = SystemAlarmClock::continuous();
  return clock;
}

}  // namespace platform::async

// The system's clocks as alarm clocks for coroutine sleeps. Each alarm is a
// timerfd armed with an absolute deadline on the clock, watched by a
// QSocketNotifier: it must be armed and destroyed on one thread that runs a
// Qt event loop, and fires there.
//
// - uptimeClock(): CLOCK_MONOTONIC, which stands still while the system is
//   suspended.
// - continuousClock(): CLOCK_BOOTTIME, which counts the time the system was
//   suspended, so a deadline that passed during a suspend fires at wake.
//   A QTimer could not stand in: it runs on CLOCK_MONOTONIC.
//
// The system calls go through TimerCalls so a test can see which clock is
// used; suspend itself cannot be tried in a test.
#pragma once

#include <sys/timerfd.h>
#include <time.h>

#include "platform/async-core/clock.h"

namespace platform::async {

struct TimerCalls {
  int (*clockGettime)(clockid_t, timespec*);
  int (*timerfdCreate)(int, int);
  int (*timerfdSettime)(int, int, const itimerspec*, itimerspec*);

  static TimerCalls system();
};

class SystemAlarmClock final : public AlarmClock {
 public:
  static SystemAlarmClock uptime(TimerCalls calls = TimerCalls::system());
  static SystemAlarmClock continuous(TimerCalls calls = TimerCalls::system());

  Duration now() const override;
  // Throws std::system_error when the system refuses a timer.
  [[nodiscard]] std::unique_ptr<Alarm> arm(Duration deadline, std::function<void()> fire) override;

 private:
  SystemAlarmClock(clockid_t id, TimerCalls calls) : id_(id), calls_(calls) {}

  clockid_t id_;
  TimerCalls calls_;
};

AlarmClock& uptimeClock();
AlarmClock& continuousClock();

}  // namespace platform::async

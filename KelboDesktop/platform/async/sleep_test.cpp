/*
 * Checks sleep() first on a VirtualClock moved by hand, then on the real uptime clock, and last on
 * SystemAlarmClock with its system calls recorded. The recording functions note their arguments in
 * the global timerCalls and pass the call on to the system, so the timers really fire. The
 * parameterised tests run once for each kind of clock and reset that record before each run.
 */
#include "platform/async/sleep.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "platform/async/system_clocks.h"
#include "testing/event_loop.h"

namespace platform::async {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::finish;
using testing_support::settle;

// The task is not kept by the callers, so the coroutine frame has to own what it needs: the name
// is taken by value. The clock and the log are only referred to and must outlive the sleep.
QCoro::Task<void> sleepThenLog(AlarmClock& clock, Duration duration, std::string name,
                               std::string* log) {
  co_await sleep(clock, duration, CancellationToken());
  *log += name;
}

TEST(Sleep, ResumesWhenItsClockReachesTheDeadline) {
  // A start other than zero shows that deadlines are counted from now: the 10 s sleep is due at
  // 1010 s, not at 10 s.
  VirtualClock clock(seconds(1000));
  std::string log;
  sleepThenLog(clock, seconds(30), "c", &log);
  sleepThenLog(clock, seconds(10), "a", &log);
  sleepThenLog(clock, seconds(20), "b", &log);
  sleepThenLog(clock, Duration::zero(), "0", &log);
  settle();
  // The deadline of the zero sleep is the current time, so it ends without the clock being moved.
  EXPECT_EQ(log, "0");

  // Moves to 1009.999 s, one millisecond short of the first deadline, to show that no sleep ends
  // early.
  clock.advance(seconds(10) - milliseconds(1));
  settle();
  EXPECT_EQ(log, "0");
  clock.advance(milliseconds(1));
  settle();
  EXPECT_EQ(log, "0a");
  // One jump to 1070 s passes both 1020 s and 1030 s. The log must read b before c although c was
  // armed first, so alarms fire by deadline and not in the order they were armed.
  clock.advance(seconds(60));
  settle();
  EXPECT_EQ(log, "0abc");
}

TEST(Sleep, WaitsOutItsTimeOnTheUptimeClock) {
  const auto start = std::chrono::steady_clock::now();
  finish([]() -> QCoro::Task<void> {
    co_await sleep(uptimeClock(), milliseconds(20), CancellationToken());
  }());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
}

// Recording stand-ins for the system calls, which they then make.
struct TimerRecord {
  std::vector<clockid_t> readClocks;
  std::vector<clockid_t> timerClocks;
  std::vector<int> settimeFlags;
  std::vector<Duration> deadlines;
  bool failCreate = false;
};
// Global because TimerCalls holds plain function pointers: the lambdas below cannot capture
// anything and need somewhere to write.
TimerRecord timerCalls;

TimerCalls recordingCalls() {
  return {
      [](clockid_t id, timespec* ts) {
        timerCalls.readClocks.push_back(id);
        return ::clock_gettime(id, ts);
      },
      [](int id, int flags) {
        timerCalls.timerClocks.push_back(id);
        if (timerCalls.failCreate) {
          errno = EMFILE;
          return -1;
        }
        return ::timerfd_create(id, flags);
      },
      [](int fd, int flags, const itimerspec* value, itimerspec* old) {
        timerCalls.settimeFlags.push_back(flags);
        // Joins the two parts into one duration again: 12 s and 500'000'000 ns give 12.5 s,
        // comparable with what now() returns.
        timerCalls.deadlines.push_back(seconds(value->it_value.tv_sec) +
                                       Duration(value->it_value.tv_nsec));
        return ::timerfd_settime(fd, flags, value, old);
      },
  };
}

struct SystemClockCase {
  const char* name;
  // Points to one of the static factories, so the same test body serves both clocks. A function
  // pointer carries no default argument, so the calls must be passed.
  SystemAlarmClock (*make)(TimerCalls);
  clockid_t expected;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const SystemClockCase& c, std::ostream* os) { *os << c.name; }

class SystemClockSleep : public ::testing::TestWithParam<SystemClockCase> {
 protected:
  // Clears records and the failCreate flag left by an earlier case, since all cases share the one
  // global.
  void SetUp() override { timerCalls = {}; }
};

// Suspend cannot be tried here; what can be shown is that the deadline is
// absolute on the clock that keeps counting through it.
TEST_P(SystemClockSleep, ArmsAnAbsoluteTimerOnItsClockAndFires) {
  SystemAlarmClock clock = GetParam().make(recordingCalls());
  // sleep() reads the clock after this, so its deadline cannot be lower than before + 20 ms. The
  // reading taken after the sleep gives the upper bound, as an absolute timer fires only once its
  // clock has reached the deadline.
  const Duration before = clock.now();
  finish([](AlarmClock& clock) -> QCoro::Task<void> {
    co_await sleep(clock, milliseconds(20), CancellationToken());
  }(clock));
  const Duration after = clock.now();

  EXPECT_EQ(timerCalls.timerClocks, std::vector<clockid_t>{GetParam().expected});
  EXPECT_EQ(timerCalls.settimeFlags, std::vector<int>{TFD_TIMER_ABSTIME});
  // Covers the readings made by the test itself as well as the one sleep() makes to compute the
  // deadline.
  for (const clockid_t id : timerCalls.readClocks) EXPECT_EQ(id, GetParam().expected);
  ASSERT_EQ(timerCalls.deadlines.size(), 1u);
  EXPECT_GE(timerCalls.deadlines[0], before + milliseconds(20));
  EXPECT_GE(after, timerCalls.deadlines[0]);
}

TEST_P(SystemClockSleep, RefusedTimerReachesTheSleeper) {
  // Set in the test body because SetUp() has just reset the record.
  timerCalls.failCreate = true;
  SystemAlarmClock clock = GetParam().make(recordingCalls());
  try {
    finish([](AlarmClock& clock) -> QCoro::Task<void> {
      co_await sleep(clock, milliseconds(1), CancellationToken());
    }(clock));
    // Without this line a sleep that simply returned would pass the test.
    ADD_FAILURE() << "the sleep did not fail";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EMFILE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, SystemClockSleep,
    ::testing::Values(SystemClockCase{"Uptime", &SystemAlarmClock::uptime, CLOCK_MONOTONIC},
                      SystemClockCase{"Continuous", &SystemAlarmClock::continuous, CLOCK_BOOTTIME}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::async

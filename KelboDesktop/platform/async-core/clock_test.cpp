/*
 * Checks when a virtual clock's alarms fire and which time base the real clock reads. The virtual
 * clock moves only by explicit steps, and alarms fire inside advance() or arm() on the calling
 * thread, so plain locals can record them without a lock. The handles that arm() returns are kept
 * in locals because destroying one disarms its alarm.
 */
#include "platform/async-core/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

namespace platform::async {
namespace {

using std::chrono::milliseconds;

TEST(VirtualClock, FiresDueAlarmsInDeadlineThenArmingOrder) {
  VirtualClock clock(milliseconds(100));
  std::string fired;
  const auto c = clock.arm(milliseconds(130), [&] { fired += "c"; });
  const auto a = clock.arm(milliseconds(110), [&] { fired += "a"; });
  const auto b1 = clock.arm(milliseconds(120), [&] { fired += "1"; });
  const auto b2 = clock.arm(milliseconds(120), [&] { fired += "2"; });

  // From 100 ms this reaches 109, one short of "a" at 110; the later steps reach 110, 210 and 310.
  clock.advance(milliseconds(9));
  EXPECT_EQ(fired, "");
  clock.advance(milliseconds(1));
  EXPECT_EQ(fired, "a");
  clock.advance(milliseconds(100));
  EXPECT_EQ(fired, "a12c");
  clock.advance(milliseconds(100));
  EXPECT_EQ(fired, "a12c");
  EXPECT_EQ(clock.now(), milliseconds(310));
}

TEST(VirtualClock, DisarmedAlarmNeverFires) {
  VirtualClock clock;
  int fired = 0;
  auto alarm = clock.arm(milliseconds(5), [&] { ++fired; });
  alarm.reset();
  clock.advance(milliseconds(10));
  EXPECT_EQ(fired, 0);
}

TEST(VirtualClock, AlarmWhoseDeadlineHasPassedFiresWhenArmed) {
  VirtualClock clock(milliseconds(50));
  int fired = 0;
  const auto alarm = clock.arm(milliseconds(50), [&] { ++fired; });
  EXPECT_EQ(fired, 1);
  clock.advance(milliseconds(-5));
  EXPECT_EQ(clock.now(), milliseconds(50));
  EXPECT_EQ(fired, 1);
}

TEST(UptimeClock, ReadsClockMonotonic) {
  const auto reading = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  // Two direct readings bracket the clock's own, so a clock with a different zero would fall
  // outside them.
  const Duration before = reading();
  const Duration now = UptimeClock::shared().now();
  const Duration after = reading();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace platform::async

#include "platform/gl/frame_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/event_loop.h"

namespace platform::gl {
namespace {

using namespace std::chrono_literals;
using Clock = TickSchedule::Clock;

// Ticks that come exactly when scheduled: the delays of a second at 24 and
// at 30 frames per second add up to the period times the ticks, never
// drifting by a whole millisecond.
TEST(TickScheduleTest, OnTimeTicksKeepTheExactRate) {
  for (const double fps : {24.0, 30.0, 25.0, 60.0}) {
    TickSchedule schedule(TickSchedule::Period(1000.0 / fps));
    Clock::time_point now{};
    now += schedule.restart(now);
    for (int tick = 1; tick < 240; ++tick) now += schedule.next(now);
    const double expected = 240 * 1000.0 / fps;
    const double elapsed =
        std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    EXPECT_NEAR(elapsed, expected, 0.5) << fps << " fps";
  }
}

TEST(TickScheduleTest, ALateTickIsCaughtUpWithinThePeriodAndAVeryLateOneStartsAfresh) {
  TickSchedule schedule(TickSchedule::Period(40.0));
  const Clock::time_point start{};
  EXPECT_EQ(schedule.restart(start), 40ms);
  EXPECT_EQ(schedule.lateness(start + 30ms).count(), 0);
  // Ten milliseconds late: the next comes on the old beat.
  EXPECT_EQ(schedule.lateness(start + 50ms).count(), 10);
  EXPECT_EQ(schedule.next(start + 50ms), 30ms);
  // The beat is at 120 ms; at 300 ms it is far behind: no burst of ticks.
  EXPECT_EQ(schedule.lateness(start + 300ms).count(), 220) << "this tick was due at 80 ms";
  EXPECT_EQ(schedule.next(start + 300ms), 40ms);
  EXPECT_EQ(schedule.lateness(start + 340ms).count(), 0);
  EXPECT_EQ(schedule.next(start + 340ms), 40ms);
}

TEST(FrameTimerTest, RatesOutsideTheUsefulRangeAreBounded) {
  const struct {
    double fps;
    int interval;
  } cases[] = {{24, 42}, {30, 33}, {0, 1000}, {-5, 1000}, {1e9, 1}, {0.25, 1000}};
  for (const auto& c : cases) {
    FrameTimer link(c.fps, [] {});
    EXPECT_EQ(link.intervalMs(), c.interval) << c.fps;
    EXPECT_TRUE(link.paused());
  }
}

// Two timers at the fastest rate, unpaused side by side: the timed one
// ticks by itself, the driven one only when fired, while keeping its paused
// state as a timed one does.
TEST(FrameTimerTest, DrivenTicksComeOnlyFromFire) {
  int timedTicks = 0;
  int drivenTicks = 0;
  FrameTimer timed(1000, [&] { ++timedTicks; });
  FrameTimer driven(
      1000, [&] { ++drivenTicks; }, Ticks::driven);
  timed.setPaused(false);
  driven.setPaused(false);
  EXPECT_FALSE(driven.paused());
  ASSERT_TRUE(testing_support::runUntil([&] { return timedTicks >= 5; }));
  EXPECT_EQ(drivenTicks, 0);
  driven.fire();
  EXPECT_EQ(drivenTicks, 1);
  driven.setPaused(true);
  EXPECT_TRUE(driven.paused());
  driven.setPaused(false);
  EXPECT_FALSE(driven.paused());
}

// Timers of one rate tick on one beat: the later one's ticks come in the
// same wake-up as the earlier one's (the very same lateness), whatever
// their phase when they were unpaused.
TEST(FrameTimerTest, TimersOfOneRateShareOneBeat) {
  std::vector<TickSchedule::Period> first;
  std::vector<TickSchedule::Period> second;
  FrameTimer* earlier = nullptr;
  FrameTimer* later = nullptr;
  FrameTimer a(200, [&] { first.push_back(earlier->lateness()); });
  FrameTimer b(200, [&] { second.push_back(later->lateness()); });
  earlier = &a;
  later = &b;
  a.setPaused(false);
  ASSERT_TRUE(testing_support::runUntil([&] { return !first.empty(); }));
  b.setPaused(false);
  ASSERT_TRUE(testing_support::runUntil([&] { return second.size() >= 4; }));
  a.setPaused(true);
  b.setPaused(true);
  ASSERT_GE(first.size(), second.size());
  const std::vector<TickSchedule::Period> together(first.end() - second.size(), first.end());
  EXPECT_EQ(second, together);
}

// A player's timer leads its beat: in every wake-up it ticks before the
// renderers' timers that joined before it, and a follower that joins later
// still comes after both leaders, whatever the order they were unpaused in.
TEST(FrameTimerTest, LeadingTimersTickFirstOnTheirBeat) {
  std::string order;
  FrameTimer renderer(250, [&] { order += 'r'; });
  FrameTimer player(
      250, [&] { order += 'p'; }, Ticks::timed, Order::leads);
  FrameTimer lateRenderer(250, [&] { order += 'l'; });
  FrameTimer secondPlayer(
      250, [&] { order += 'q'; }, Ticks::timed, Order::leads);
  renderer.setPaused(false);
  player.setPaused(false);
  lateRenderer.setPaused(false);
  secondPlayer.setPaused(false);
  ASSERT_TRUE(testing_support::runUntil([&] { return order.size() >= 12; }));
  EXPECT_EQ(order.substr(0, 12), "pqrlpqrlpqrl");
}

// A tick may end another timer of its beat, or its own: the ended one never
// ticks again and the beat goes on for the rest.
TEST(FrameTimerTest, ATickMayEndTheTimersOfItsBeat) {
  int survivorTicks = 0;
  int endedTicks = 0;
  auto ended = std::make_unique<FrameTimer>(500, [&] { ++endedTicks; });
  std::unique_ptr<FrameTimer> self;
  self = std::make_unique<FrameTimer>(500, [&] {
    ended.reset();
    self.reset();
  });
  FrameTimer survivor(500, [&] { ++survivorTicks; });
  self->setPaused(false);
  ended->setPaused(false);
  survivor.setPaused(false);
  ASSERT_TRUE(testing_support::runUntil([&] { return survivorTicks >= 3; }));
  EXPECT_EQ(endedTicks, 0);
  EXPECT_EQ(self, nullptr);
}

}  // namespace
}  // namespace platform::gl

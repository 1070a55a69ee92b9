/*
 * Drives CompanionRecovery mostly on a virtual clock and compares the callbacks it makes as a list
 * of strings. The fixture's take() empties that list, so an expectation covers only what happened
 * since the last take. Exact delays are bracketed by stopping 1 ms short, expecting silence, and
 * then moving the last millisecond. Three tests step outside this pattern: one counts sleeps, one
 * samples the random factor, and one reads the kernel's view of real timers.
 */
#include "companions/companion_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/event_loop.h"

namespace companions {
namespace {

using namespace std::chrono_literals;
using platform::async::VirtualClock;
using testing_support::settle;

// A back-off on a virtual clock with a pinned jitter, recording every
// callback as text.
struct Fixture {
  explicit Fixture(double jitter = 1) : jitterValue(jitter) {
    recovery = std::make_unique<CompanionRecovery>(CompanionRecovery::sleepOn(clock),
                                                   [this] { return jitterValue; });
    recovery->retry = [this] { events.push_back("retry!"); };
    recovery->changed = [this] { events.push_back("changed"); };
    recovery->record = [this](std::string_view stage, int attempt) {
      events.push_back(std::string(stage) + " " + std::to_string(attempt));
    };
  }
  // Lets started tasks arm their sleeps, moves time, delivers what fired.
  void advance(std::chrono::duration<double> step) {
    // A task's sleep has to be armed before time moves, or its deadline would be counted from the
    // later time; the second settle lets woken tasks run.
    settle();
    clock.advance(std::chrono::duration_cast<platform::async::Duration>(step));
    settle();
  }
  std::vector<std::string> take() { return std::exchange(events, {}); }

  // Members are destroyed in reverse order, so recovery goes before the clock its sleeps refer to.
  testing_support::SettleOnExit settleOnExit;
  VirtualClock clock;
  double jitterValue;
  std::vector<std::string> events;
  std::unique_ptr<CompanionRecovery> recovery;
};

using Events = std::vector<std::string>;

TEST(CompanionRecovery, FirstFailureWaitsTheJitteredSecondThenRetries) {
  for (const double jitter : {0.85, 1.15}) {
    SCOPED_TRACE(jitter);
    Fixture f(jitter);
    f.recovery->failed();
    EXPECT_EQ(f.take(), (Events{"changed", "waiting 0"}));
    f.advance(std::chrono::duration<double>(jitter) - 1ms);
    EXPECT_EQ(f.take(), Events{});
    f.advance(1ms);
    EXPECT_EQ(f.take(), (Events{"retry 1", "changed", "retry!"}));
    EXPECT_TRUE(f.recovery->recovering());
  }
}

TEST(CompanionRecovery, DelaysGrowByTheTableAndStayAtTheLastEntry) {
  Fixture f(1.15);
  // Delays in milliseconds: the table times the pinned factor.
  const int64_t expected[] = {1150, 5750, 17250, 34500, 69000, 276000, 276000, 276000};
  for (const int64_t delay : expected) {
    SCOPED_TRACE(delay);
    f.recovery->failed();
    f.take();
    f.advance(std::chrono::milliseconds(delay) - 1ms);
    EXPECT_EQ(f.take(), Events{});
    f.advance(1ms);
    const Events events = f.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().rfind("retry", 0), 0u);
  }
  EXPECT_EQ(f.recovery->attempt(), 8);
  EXPECT_EQ(CompanionRecovery::baseDelay(1000), 240);
}

TEST(CompanionRecovery, FailingAgainWhileRecoveringSchedulesWithoutAnotherChange) {
  Fixture f;
  f.recovery->failed();
  f.advance(1s);
  f.take();
  // The retry is in flight; this report frees it, and as recovering already holds, no changed
  // event is due.
  f.recovery->failed();
  EXPECT_EQ(f.take(), (Events{"waiting 1"}));
  f.advance(5s);
  EXPECT_EQ(f.take(), (Events{"retry 2", "changed", "retry!"}));
}

TEST(CompanionRecovery, ForgetsAttemptsOnlyAfterAnUninterruptedMinuteOfHealth) {
  Fixture f;
  f.recovery->failed();
  f.advance(1s);
  f.recovery->healthy();
  EXPECT_EQ(f.take().back(), "changed");
  f.advance(59s);
  f.recovery->suspect();  // a stall inside the window cancels the reset
  // 59 s and 10 s together pass the 60 s mark of the first check, yet the attempt stays at 1.
  f.advance(10s);
  EXPECT_EQ(f.recovery->attempt(), 1);

  f.recovery->healthy();
  f.take();
  f.advance(60s);
  EXPECT_EQ(f.recovery->attempt(), 0);
  EXPECT_FALSE(f.recovery->recovering());
}

TEST(CompanionRecovery, HealthWithoutAttemptsStartsNoStabilityCheck) {
  int sleeps = 0;
  VirtualClock clock;
  // The wrapper counts the sleeps asked for, so a stability check with nothing to forget would
  // show as 1.
  const CompanionRecovery::Sleep counting = [&sleeps, inner = CompanionRecovery::sleepOn(clock)](
                                                double seconds,
                                                platform::async::CancellationToken token) {
    ++sleeps;
    return inner(seconds, std::move(token));
  };
  testing_support::SettleOnExit settleOnExit;
  CompanionRecovery recovery(counting, [] { return 1.0; });
  recovery.healthy();
  settle();
  EXPECT_EQ(sleeps, 0);
}

TEST(CompanionRecovery, RetryNowIsRefusedWhileARetryOrPresentationIsInFlight) {
  Fixture f;
  f.recovery->failed();
  f.recovery->preparing();  // cancels the pending retry
  f.take();
  f.recovery->retryNow();
  // 300 s is longer than the longest base delay, 240 s, so a retry still pending would have fired.
  f.advance(300s);
  EXPECT_EQ(f.take(), Events{});

  f.recovery->failed();
  f.take();
  f.recovery->retryNow();
  EXPECT_EQ(f.take(), (Events{"retry 1", "changed", "retry!"}));
  // The first retryNow() replaced the waiting retry and is in flight, so the second does nothing
  // and the old one does not fire later.
  f.recovery->retryNow();
  f.advance(300s);
  EXPECT_EQ(f.take(), Events{});
}

TEST(CompanionRecovery, ResumingStartsAFreshFullDelay) {
  Fixture f;
  f.recovery->failed();
  f.advance(1s);
  f.recovery->failed();  // waits 5 s
  f.advance(4s);
  f.recovery->setSuspended(true);
  f.advance(10s);
  f.take();
  // 4 of the 5 s had passed before the suspension; the wait starts over at 5 s and does not
  // continue with the remaining 1 s.
  f.recovery->setSuspended(false);
  EXPECT_EQ(f.take(), (Events{"waiting 1"}));
  f.advance(5s - 1ms);
  EXPECT_EQ(f.take(), Events{});
  f.advance(1ms);
  EXPECT_EQ(f.take().back(), "retry!");
}

TEST(CompanionRecovery, ContentNotAvailableEndsRecoveringButKeepsTheAttempt) {
  Fixture f;
  f.recovery->failed();
  f.advance(1s);
  f.recovery->waitForContent();
  EXPECT_FALSE(f.recovery->recovering());
  EXPECT_EQ(f.recovery->attempt(), 1);
  f.take();
  f.advance(300s);
  EXPECT_EQ(f.take(), Events{});
}

TEST(CompanionRecovery, NothingIsCalledAfterStopOrDestructionEvenBySleepingTasks) {
  {
    Fixture f;
    f.recovery->failed();
    f.advance(1s);
    f.recovery->healthy();  // a stability check sleeps
    f.recovery->failed();   // and a retry
    settle();
    f.take();
    f.recovery->stop();
    f.recovery->failed();
    f.recovery->retryNow();
    // Lifting a suspension would normally schedule a retry while recovering; after stop() it must
    // not.
    f.recovery->setSuspended(true);
    f.recovery->setSuspended(false);
    f.advance(600s);
    EXPECT_EQ(f.take(), Events{});
  }
  {
    Fixture f;
    f.recovery->failed();
    f.recovery->healthy();
    f.recovery->failed();
    settle();
    f.take();
    f.recovery.reset();  // both sleeps pending
    f.advance(600s);
    EXPECT_EQ(f.take(), Events{});
  }
}

TEST(CompanionRecovery, StandardJitterStaysWithinTheClosedInterval) {
  for (int i = 0; i < 10'000; ++i) {
    const double factor = CompanionRecovery::standardJitter();
    ASSERT_GE(factor, 0.85);
    ASSERT_LE(factor, 1.15);
  }
}

// The clock ids of this process's timerfds, as the kernel reports them.
std::vector<int> timerClocks() {
  std::vector<int> clocks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between listing and reading; the error code lets the loop skip it
    // instead of throwing.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string() != "anon_inode:[timerfd]") continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      // The id follows the 8 characters of "clockid:", and stoi skips the blank before it.
      if (line.rfind("clockid:", 0) == 0) clocks.push_back(std::stoi(line.substr(8)));
    }
  }
  return clocks;
}

TEST(CompanionRecovery, TheDefaultSleepArmsTheClockThatCountsSuspend) {
  testing_support::SettleOnExit settleOnExit;
  // Timers the process already had are noted first, so their clocks can be taken out of the later
  // list.
  const std::vector<int> before = timerClocks();
  CompanionRecovery recovery;
  recovery.failed();
  settle();
  std::vector<int> armed = timerClocks();
  for (const int clock : before) std::erase(armed, clock);
  // On Linux CLOCK_BOOTTIME goes on counting while the machine is suspended, unlike
  // CLOCK_MONOTONIC.
  EXPECT_EQ(armed, std::vector<int>{CLOCK_BOOTTIME});
}

}  // namespace
}  // namespace companions

/*
 * Drives the stall detector with made-up times and frame counts, and the clock by calling fire by
 * hand, so no test waits for real seconds to pass.
 */
#include "presentation/playback_health.h"

#include <gtest/gtest.h>

#include <vector>

#include "presentation/playback_health_clock.h"

namespace presentation {
namespace {

using Action = PlaybackHealth::Action;

// Each case feeds one detector in order, so an expected action depends on the samples before it.
// In the case where progress clears a nudge, the new frame at 113 restarts the count: 116 is 3
// seconds on and stays quiet, 117 is 4 and nudges, and 121 is 4 after that nudge and rebuilds.
TEST(PlaybackHealth, NudgesThenGivesUpAndReportsProgressOnce) {
  const struct Case {
    const char* name;
    // (time, frame count, expected action) after a reset at 100 with 0.
    std::vector<std::tuple<double, uint64_t, Action>> samples;
  } cases[] = {
      {"first frames get 12 seconds, a nudge 4 more",
       {{101, 0, Action::none},
        {111, 0, Action::none},
        {112, 0, Action::resume},
        {115, 0, Action::none},
        {116, 0, Action::rebuild}}},
      {"healthy once, at the second progress sample",
       {{101, 1, Action::none},
        {102, 2, Action::healthy},
        {103, 3, Action::none},
        {104, 4, Action::none}}},
      {"after progress a stall is nudged after 4 seconds",
       {{110, 5, Action::none}, {113, 5, Action::none}, {114, 5, Action::resume}}},
      {"progress clears a nudge and the next stall counts 4 seconds from it",
       {{112, 0, Action::resume},
        {113, 1, Action::none},
        {116, 1, Action::none},
        {117, 1, Action::resume},
        {120, 1, Action::none},
        {121, 1, Action::rebuild}}},
      {"a nudge is never followed by another",
       {{112, 0, Action::resume}, {130, 0, Action::rebuild}, {140, 0, Action::rebuild}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackHealth health;
    health.reset(100, 0);
    for (const auto& [time, frame, expected] : c.samples) {
      EXPECT_EQ(health.sample(time, frame), expected) << "at " << time;
    }
  }
}

TEST(PlaybackHealth, StalledForCountsFromTheLastProgressAndNeverGoesNegative) {
  PlaybackHealth health;
  health.reset(100, 0);
  // The changed count moves the last progress to 105, so 107.5 gives 2.5, and 90 would give -15
  // but is clamped to 0.
  health.sample(105, 3);
  EXPECT_EQ(health.stalledFor(107.5), 2.5);
  EXPECT_EQ(health.stalledFor(90), 0);
}

TEST(PlaybackHealthClock, HasATimerExactlyWhileChecksAreRegistered) {
  PlaybackHealthClock clock([] { return 7.0; }, true);
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  std::vector<std::string> calls;
  EXPECT_FALSE(clock.isRunning());
  clock.registerCheck(a, [&] { calls.push_back("a"); });
  // The same id again replaces the first check, so the count below is 2 and "a" never runs.
  clock.registerCheck(a, [&] { calls.push_back("a2"); });
  clock.registerCheck(b, [&] {
    calls.push_back("b");
    // A check that removes checks does not disturb this round.
    clock.remove(a);
  });
  EXPECT_TRUE(clock.isRunning());
  EXPECT_EQ(clock.checks(), 2u);
  clock.fire();
  // The map is ordered by random ids, so either check may run first.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"a2", "b"}));
  // Removing an unknown id leaves b's check, and so the timer, in place.
  clock.remove(QUuid::createUuid());
  EXPECT_TRUE(clock.isRunning());
  clock.remove(b);
  EXPECT_FALSE(clock.isRunning());
  EXPECT_EQ(clock.uptime(), 7.0);
}

}  // namespace
}  // namespace presentation

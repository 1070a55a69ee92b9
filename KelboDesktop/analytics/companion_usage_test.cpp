/*
 * Plays scripts of calls on a CompanionUsage meter and compares a text log of its events with the
 * expected one. A Script is a list of steps, functions made by start(), elapse() and the like, run
 * in order on a fresh Harness. The harness owns both of the meter's clocks, so the scripts wait
 * for no real time. Steps that start or stop the report task call settle(), which gives pending
 * tasks their turn before time moves on.
 */
#include "analytics/companion_usage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async-core/clock.h"
#include "platform/uuid/uuid.h"
#include "testing/event_loop.h"

namespace analytics {
namespace {

using Mode = AnalyticsEvent::Mode;
using platform::async::Duration;
using platform::async::VirtualClock;
using platform::json::Json;

// A meter on a fake awake-time clock and a virtual continuous clock. Each
// emitted event is noted as text: "7 s1 #2 300000 dock" for a span of pet 7
// in its first session, "stop 7" for the end of its metering.
class Harness {
 public:
  Harness()
      : meter_(
            std::make_unique<CompanionUsage>([this](const AnalyticsEvent& event) { note(event); },
                                             [this] { return uptime_; }, &continuous_)) {}
  ~Harness() {
    // The meter goes explicitly, not with the other members, so that its cancelled report task can
    // finish in settle() while the virtual clock it sleeps on still exists.
    meter_.reset();
    testing_support::settle();
  }

  CompanionUsage& meter() { return *meter_; }
  void release() { meter_.reset(); }
  const std::vector<std::string>& events() const { return events_; }

  // Time passes on both clocks, second by second, so periodic reports fire
  // when they are due.
  void elapse(double seconds) {
    while (seconds > 0) {
      const double step = std::min(seconds, 1.0);
      // The awake-time clock moves first, because a report that falls due on this tick reads it at
      // once: at 300 s it must see a span of 300000 ms, not 299000.
      uptime_ += step;
      continuous_.advance(
          std::chrono::duration_cast<Duration>(std::chrono::duration<double>(step)));
      testing_support::settle();
      seconds -= step;
    }
  }
  // Only the awake-time clock moves, as when a report task is late.
  void jump(double seconds) { uptime_ += seconds; }

 private:
  void note(const AnalyticsEvent& event) {
    const Json payload(event.payload());
    // The pet is text in the payload, while the segment and the duration are numbers, which is why
    // those go through dump().
    const std::string pet = payload.at("character_id");
    if (event.kind() == AnalyticsEvent::Kind::companionStop) {
      events_.push_back("stop " + pet);
      return;
    }
    EXPECT_EQ(event.kind(), AnalyticsEvent::Kind::companionDuration);
    const std::string session = payload.at("companion_session_id");
    EXPECT_TRUE(platform::UUID::isCanonicalText(session));
    // Parsing and printing in upper case must give back the same text, so an id in lower case
    // fails here.
    EXPECT_EQ(session, platform::UUID::parse(session)->uppercaseText());
    // emplace keeps an entry that already exists: the first session seen becomes s1, the next new
    // one s2, and a known one keeps its label. Random ids thus turn into texts the scripts can
    // expect.
    auto [known, added] = sessions_.emplace(session, "s" + std::to_string(sessions_.size() + 1));
    events_.push_back(pet + " " + known->second + " #" + payload.at("segment_index").dump() + " " +
                      payload.at("active_duration_ms").dump() + " " +
                      payload.at("display_mode").get<std::string>());
  }

  // Not 0, so a meter that reported the clock's reading instead of a difference would fail.
  double uptime_ = 1000;
  VirtualClock continuous_;
  std::vector<std::string> events_;
  std::map<std::string, std::string> sessions_;
  std::unique_ptr<CompanionUsage> meter_;
};

using HarnessStep = std::function<void(Harness&)>;

HarnessStep start(int64_t pet, Mode mode, bool active) {
  return [=](Harness& h) {
    h.meter().start(pet, mode, active);
    // The report task must be asleep on the virtual clock before a later step advances it, or its
    // period would start late.
    testing_support::settle();
  };
}
HarnessStep setActive(bool active, double excludingLast = 0) {
  return [=](Harness& h) {
    h.meter().setActive(active, excludingLast);
    testing_support::settle();
  };
}
HarnessStep setMode(Mode mode) {
  // No settle() is needed, since a mode change neither starts nor stops the report task.
  return [=](Harness& h) { h.meter().setMode(mode); };
}
HarnessStep stop() {
  return [](Harness& h) { h.meter().stop(); };
}
HarnessStep elapse(double seconds) {
  return [=](Harness& h) { h.elapse(seconds); };
}
HarnessStep jump(double seconds) {
  return [=](Harness& h) { h.jump(seconds); };
}
HarnessStep release() {
  // The harness and its clocks stay, so later steps can still pass time without a meter.
  return [](Harness& h) { h.release(); };
}

constexpr Mode desktop = Mode::desktop;
constexpr Mode dock = Mode::dock;

struct Script {
  std::string name;
  std::vector<HarnessStep> steps;
  std::vector<std::string> expected;
};

// Each row must match in full and in order, so an extra event fails as well as a missing one.
// stop() directly after a report adds only the stop event, because a span of 0 ms is not emitted.
TEST(CompanionUsage, CallScriptsAndTheEventsTheyEmit) {
  // A mode change does not restart the report period. In "periodic reports restart after each
  // span" the reports fall due at 300 s and 600 s; the change at 400 s closes 100 s of desktop, so
  // the report at 600 s has 200 s of dock and the stop at 700 s another 100 s. In the two-hour row
  // the span is 7200 + 300 = 7500 s, and what exceeds 3600000 ms is dropped. Likewise 60 s less a
  // 12 s stall gives 48000 ms, and 0.0004 s is 0.4 ms, which truncates to 0.
  const Script scripts[] = {
      {"a stall's seconds do not count",
       {start(7, desktop, true), elapse(60), setActive(false, 12)},
       {"7 s1 #1 48000 desktop"}},
      {"excluding more than the span uses no segment",
       {start(7, desktop, true), elapse(10), setActive(false, 20), setActive(true), elapse(5),
        stop()},
       {"7 s1 #1 5000 desktop", "stop 7"}},
      {"a span under a millisecond uses no segment",
       {start(7, desktop, true), elapse(2), setActive(false), setActive(true), elapse(0.0004),
        stop()},
       {"7 s1 #1 2000 desktop", "stop 7"}},
      {"a negative exclusion counts as none",
       {start(7, desktop, true), elapse(30), setActive(false, -5)},
       {"7 s1 #1 30000 desktop"}},
      {"a not-a-number exclusion reports nothing",
       {start(7, desktop, true), elapse(30), setActive(false, std::nan(""))},
       {}},
      {"fractions of a millisecond are dropped",
       {start(7, desktop, true), elapse(1.2345), stop()},
       {"7 s1 #1 1234 desktop", "stop 7"}},
      {"a late report of two hours is held to one",
       {start(7, desktop, true), jump(7200), elapse(300), stop()},
       {"7 s1 #1 3600000 desktop", "stop 7"}},
      {"eleven active minutes report at 300 s, 600 s and the end",
       {start(7, dock, true), elapse(660), stop()},
       {"7 s1 #1 300000 dock", "7 s1 #2 300000 dock", "7 s1 #3 60000 dock", "stop 7"}},
      {"becoming inactive ends the periodic report",
       {start(7, desktop, true), elapse(100), setActive(false), elapse(900)},
       {"7 s1 #1 100000 desktop"}},
      {"no report while inactive, and a full period after becoming active",
       {start(7, desktop, false), elapse(600), setActive(true), elapse(299), setActive(true),
        elapse(1)},
       {"7 s1 #1 300000 desktop"}},
      {"starting the same pet and mode again changes nothing",
       {start(7, desktop, true), elapse(10), start(7, desktop, true), elapse(10), stop()},
       {"7 s1 #1 20000 desktop", "stop 7"}},
      {"starting the same pet in another mode reports the old mode first",
       {start(7, desktop, true), elapse(10), start(7, dock, true), elapse(5), stop()},
       {"7 s1 #1 10000 desktop", "7 s1 #2 5000 dock", "stop 7"}},
      {"starting another pet ends the first one's session",
       {start(7, desktop, true), elapse(10), start(8, desktop, true), elapse(5), stop()},
       {"7 s1 #1 10000 desktop", "stop 7", "8 s2 #1 5000 desktop", "stop 8"}},
      {"the same pet after a stop gets a new session",
       {start(7, desktop, true), elapse(1), stop(), start(7, desktop, true), elapse(1), stop()},
       {"7 s1 #1 1000 desktop", "stop 7", "7 s2 #1 1000 desktop", "stop 7"}},
      {"stop when idle emits nothing", {stop(), setActive(true), elapse(400), stop()}, {}},
      {"stop of an inactive pet reports only the stop",
       {start(-3, desktop, false), elapse(50), stop()},
       {"stop -3"}},
      {"a mode change while active reports the span with the old mode",
       {start(7, desktop, true), elapse(10), setMode(dock), elapse(20), setMode(dock), stop()},
       {"7 s1 #1 10000 desktop", "7 s1 #2 20000 dock", "stop 7"}},
      {"a mode set while idle applies to the next pet",
       {setMode(dock), start(7, dock, true), elapse(3), stop()},
       {"7 s1 #1 3000 dock", "stop 7"}},
      {"periodic reports restart after each span",
       {start(7, desktop, true), elapse(300), elapse(100), setMode(dock), elapse(300), stop()},
       {"7 s1 #1 300000 desktop", "7 s1 #2 100000 desktop", "7 s1 #3 200000 dock",
        "7 s1 #4 100000 dock", "stop 7"}},
      {"a released meter reports no more", {start(7, desktop, true), release(), elapse(600)}, {}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // A new harness for each script starts the session labels at s1 again and keeps timers from
    // reaching the next row.
    Harness harness;
    for (const HarnessStep& step : script.steps) step(harness);
    EXPECT_EQ(harness.events(), script.expected);
  }
}

TEST(CompanionUsage, TheDefaultClockIsTheAwakeTimeInSeconds) {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  // The fraction of the second is dropped, so the lower bound holds however close the two readings
  // are. The 60 s above it allow for a slow run, yet would show a wrong unit or another clock.
  const double before = static_cast<double>(time.tv_sec);
  const double uptime = CompanionUsage::systemUptime();
  EXPECT_GE(uptime, before);
  EXPECT_LT(uptime, before + 60);
}

}  // namespace
}  // namespace analytics

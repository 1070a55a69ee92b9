/*
 * Turns calls and timer ticks into reported spans. Every path that ends a span goes through
 * flush(), which takes one clock reading as the end of the old span and the start of the next, so
 * no time is lost or counted twice between them. started_ is set only while a pet is metered and
 * active, and the timer runs along with it; character_ is set from start() to stop().
 */
#include "analytics/companion_usage.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "platform/async/sleep.h"
#include "platform/async/system_clocks.h"
#include "platform/uuid/uuid.h"

namespace analytics {

namespace {

using platform::async::CancellationToken;

// The span in whole milliseconds, held to 0…one hour.
uint64_t spanMilliseconds(double seconds) {
  const double milliseconds = seconds * 1000;
  // Negated so that not-a-number gives 0 too; converting that or a large negative value to
  // uint64_t would be undefined.
  if (!(milliseconds > 0)) return 0;
  if (milliseconds >= static_cast<double>(CompanionUsage::kMaxDurationMS)) {
    return CompanionUsage::kMaxDurationMS;
  }
  return static_cast<uint64_t>(milliseconds);
}

}  // namespace

CompanionUsage::CompanionUsage(Emit emitEvent, Now now, platform::async::AlarmClock* reportClock)
    : emit_(std::move(emitEvent)),
      now_(std::move(now)),
      reportClock_(reportClock ? *reportClock : platform::async::continuousClock()) {}

CompanionUsage::~CompanionUsage() { cancelTimer(); }

double CompanionUsage::systemUptime() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

void CompanionUsage::start(int64_t character, AnalyticsEvent::Mode mode, bool active) {
  if (character_ != character) {
    // stop() must come first: its events still need the old pet, session and segment number.
    stop();
    character_ = character;
    session_ = platform::UUID::random().uppercaseText();
    segment_ = 0;
  }
  if (mode != mode_) {
    flush(0);
    mode_ = mode;
  }
  setActive(active, 0);
}

void CompanionUsage::stop() {
  flush(0);
  started_.reset();
  cancelTimer();
  if (character_) emit_(AnalyticsEvent::companionStop(*character_));
  character_.reset();
}

void CompanionUsage::setMode(AnalyticsEvent::Mode mode) {
  if (mode == mode_) return;
  flush(0);
  mode_ = mode;
}

void CompanionUsage::setActive(bool active, double excludingLast) {
  if (!character_) return;
  if (!started_) {
    if (!active) return;
    started_ = now_();
    schedule();
  } else if (!active) {
    flush(excludingLast);
    started_.reset();
    cancelTimer();
  }
}

void CompanionUsage::flush(double excludingLast) {
  if (!character_ || !started_) return;
  const double now = now_();
  // The start moves on even if nothing is emitted below, so a span that is too short or wholly
  // excluded is dropped, not carried over.
  const double began = *std::exchange(started_, now);
  const uint64_t duration = spanMilliseconds(now - began - std::max(excludingLast, 0.0));
  if (duration == 0) return;
  ++segment_;  // wraps around after 2^32 - 1
  emit_(AnalyticsEvent::companionDuration(*character_, session_, segment_, duration, mode_));
}

void CompanionUsage::schedule() {
  cancelTimer();
  timer_ = platform::async::TaskHandle<void>::start(
      [meter = std::weak_ptr(self_),
       &clock = reportClock_](CancellationToken token) -> QCoro::Task<void> {
        co_await platform::async::sleep(clock, kReportPeriod, token);
        const auto alive = meter.lock();
        if (!alive || !(*alive)->started_) co_return;
        CompanionUsage& usage = **alive;
        usage.flush(0);
        // Stays last, as it cancels and replaces this very task.
        usage.schedule();
      });
}

void CompanionUsage::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

}  // namespace analytics

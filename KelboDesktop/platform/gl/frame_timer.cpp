#include "platform/gl/frame_timer.h"

#include <algorithm>
#include <cmath>

namespace platform::gl {

namespace {

// A rate that is not a positive number ticks at the slowest useful pace.
TickSchedule::Period periodOf(double fps) {
  const double milliseconds = fps > 0 && std::isfinite(fps) ? 1000.0 / fps : 1000.0;
  return TickSchedule::Period(std::clamp(milliseconds, 1.0, 1000.0));
}

}  // namespace

std::chrono::milliseconds TickSchedule::restart(Clock::time_point now) {
  deadline_ = now.time_since_epoch() + period_;
  return delayUntilDeadline(now);
}

std::chrono::milliseconds TickSchedule::next(Clock::time_point now) {
  deadline_ += period_;
  if (deadline_ < now.time_since_epoch()) return restart(now);
  return delayUntilDeadline(now);
}

TickSchedule::Period TickSchedule::lateness(Clock::time_point now) const {
  return std::max(Period::zero(), Period(now.time_since_epoch() - deadline_));
}

std::chrono::milliseconds TickSchedule::delayUntilDeadline(Clock::time_point now) const {
  const Period left = deadline_ - now.time_since_epoch();
  return std::chrono::milliseconds(std::max(0L, std::lround(left.count())));
}

FrameTimer::FrameTimer(double fps, std::function<void()> tick, Ticks ticks)
    : fps_(fps), ticks_(ticks), schedule_(periodOf(fps)), tick_(std::move(tick)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  // Armed before the tick, which may pause the timer or end it.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const auto now = TickSchedule::Clock::now();
    lateness_ = schedule_.lateness(now);
    timer_.start(schedule_.next(now));
    tick_();
  });
}

int FrameTimer::intervalMs() const {
  return static_cast<int>(std::lround(schedule_.period().count()));
}

void FrameTimer::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    timer_.stop();
  } else if (ticks_ == Ticks::timed) {
    timer_.start(schedule_.restart(TickSchedule::Clock::now()));
  }
}

}  // namespace platform::gl

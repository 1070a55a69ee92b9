/*
 * Drives ticks from a precise single-shot timer: each arming gives at most one tick, so playing on
 * needs a new arming every time.
 */
#include "platform/media/tick_pacer.h"

namespace platform::media {

TimerTickPacer::TimerTickPacer(std::function<void()> tick) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
}

std::optional<std::chrono::milliseconds> TimerTickPacer::interval() const {
  if (!timer_.isActive()) return std::nullopt;
  return std::chrono::milliseconds(timer_.interval());
}

}  // namespace platform::media

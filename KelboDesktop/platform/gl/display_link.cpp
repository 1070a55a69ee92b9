#include "platform/gl/display_link.h"

#include <algorithm>
#include <cmath>

namespace platform::gl {

DisplayLink::DisplayLink(double fps, std::function<void()> tick)
    : fps_(fps), tick_(std::move(tick)) {
  timer_.setTimerType(Qt::PreciseTimer);
  // A rate that is not a positive number ticks at the slowest useful pace.
  const double interval = fps > 0 && std::isfinite(fps) ? 1000.0 / fps : 1000.0;
  timer_.setInterval(static_cast<int>(std::clamp(std::lround(interval), 1L, 1000L)));
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick_(); });
}

void DisplayLink::setPaused(bool paused) {
  if (paused) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    timer_.start();
  }
}

}  // namespace platform::gl

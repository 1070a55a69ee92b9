/*
 * Fans one timer tick out to the registered checks. registerCheck and remove keep running_ in step
 * with the map being non-empty, and the timer, if the clock uses one, is created and destroyed
 * along with it.
 */
#include "presentation/playback_health_clock.h"

#include "platform/media/host_clock.h"

namespace presentation {

PlaybackHealthClock& PlaybackHealthClock::shared() {
  static PlaybackHealthClock clock(
      [] { return platform::media::MonotonicHostClock::shared().now(); }, true);
  return clock;
}

PlaybackHealthClock::PlaybackHealthClock(std::function<double()> uptime, bool realTimer)
    : uptime_(std::move(uptime)), realTimer_(realTimer) {}

void PlaybackHealthClock::registerCheck(const QUuid& id, std::function<void()> check) {
  checks_[id] = std::move(check);
  if (running_) return;
  running_ = true;
  if (!realTimer_) return;
  timer_ = std::make_unique<QTimer>();
  // Coarse: the system may shift it a little to share wake-ups.
  timer_->setTimerType(Qt::CoarseTimer);
  timer_->setInterval(1000);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { fire(); });
  timer_->start();
}

void PlaybackHealthClock::remove(const QUuid& id) {
  checks_.erase(id);
  if (!checks_.empty() || !running_) return;
  running_ = false;
  timer_.reset();
}

void PlaybackHealthClock::fire() {
  // A check may remove itself or others, which would invalidate an iterator over checks_. A check
  // removed during the round still runs in it.
  const auto snapshot = checks_;
  for (const auto& [id, check] : snapshot) check();
}

}  // namespace presentation

#include "platform/gl/frame_timer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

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

// The one clock of the unpaused timed timers of a rate. Its ticks run
// every member's tick, the leading ones first, each group in the order it
// joined; a tick may pause or end any member, the beat included, so each is
// looked up again before it runs.
class SharedBeat : public std::enable_shared_from_this<SharedBeat> {
 public:
  explicit SharedBeat(double fps) : schedule_(periodOf(fps)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }

  // The beat of `fps`, made when no timer of that rate is running.
  static std::shared_ptr<SharedBeat> of(double fps) {
    static std::map<double, std::weak_ptr<SharedBeat>> beats;
    std::weak_ptr<SharedBeat>& known = beats[fps];
    std::shared_ptr<SharedBeat> beat = known.lock();
    if (!beat) {
      beat = std::make_shared<SharedBeat>(fps);
      known = beat;
    }
    return beat;
  }

  void join(FrameTimer* member) {
    const auto followers =
        member->order_ == Order::leads
            ? std::find_if(members_.begin(), members_.end(),
                           [](const FrameTimer* joined) { return joined->order_ != Order::leads; })
            : members_.end();
    members_.insert(followers, member);
    if (!timer_.isActive()) timer_.start(schedule_.restart(TickSchedule::Clock::now()));
  }

  void leave(FrameTimer* member) {
    std::erase(members_, member);
    if (members_.empty()) timer_.stop();
  }

 private:
  void tick() {
    const auto keep = shared_from_this();
    const auto now = TickSchedule::Clock::now();
    const TickSchedule::Period lateness = schedule_.lateness(now);
    // Armed before the ticks, which may pause every member.
    timer_.start(schedule_.next(now));
    for (FrameTimer* member : std::vector(members_)) {
      if (std::find(members_.begin(), members_.end(), member) != members_.end()) {
        member->beat(lateness);
      }
    }
  }

  TickSchedule schedule_;
  QTimer timer_;
  std::vector<FrameTimer*> members_;
};

FrameTimer::FrameTimer(double fps, std::function<void()> tick, Ticks ticks, Order order)
    : fps_(fps), ticks_(ticks), order_(order), tick_(std::move(tick)) {}

FrameTimer::~FrameTimer() { setPaused(true); }

int FrameTimer::intervalMs() const { return static_cast<int>(std::lround(periodOf(fps_).count())); }

void FrameTimer::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    if (const auto beat = std::exchange(beat_, nullptr)) beat->leave(this);
  } else if (ticks_ == Ticks::timed) {
    beat_ = SharedBeat::of(fps_);
    beat_->join(this);
  }
}

void FrameTimer::beat(TickSchedule::Period lateness) {
  lateness_ = lateness;
  tick_();
}

}  // namespace platform::gl

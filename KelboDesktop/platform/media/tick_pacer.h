// What wakes a playing queue player for its next tick: by default a precise
// timer of the player's own, armed for each next tick. A pacer on a beat
// shared with other work (a pet's renderer) ticks the player on every beat
// instead, whatever the delay asked, and saves the thread wake-ups of the
// player's own. GUI thread only.
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::media {

class TickPacer {
 public:
  virtual ~TickPacer() = default;
  // The next tick, `delay` from now on the player's own timer.
  virtual void arm(std::chrono::milliseconds delay) = 0;
  virtual void disarm() = 0;
  // How long after arming the next tick comes; none while disarmed.
  virtual std::optional<std::chrono::milliseconds> interval() const = 0;
};

// Makes the pacer that calls `tick`.
using TickPacerFactory = std::function<std::unique_ptr<TickPacer>(std::function<void()> tick)>;

class TimerTickPacer final : public TickPacer {
 public:
  explicit TimerTickPacer(std::function<void()> tick);

  void arm(std::chrono::milliseconds delay) override { timer_.start(delay); }
  void disarm() override { timer_.stop(); }
  std::optional<std::chrono::milliseconds> interval() const override;

 private:
  QTimer timer_;
};

}  // namespace platform::media

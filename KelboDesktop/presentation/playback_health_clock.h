// The one timer that drives the health checks of every playing pet: a
// coarse 1 s timer that exists only while at least one check is
// registered, and the uptime (CLOCK_MONOTONIC seconds) the checks sample
// at. A test makes a clock of its own without a timer and with its own
// uptime, and fires it by hand. GUI thread only.
#pragma once

#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include <QUuid>

namespace presentation {

class PlaybackHealthClock {
 public:
  // The application's clock: a real timer and the system's uptime.
  static PlaybackHealthClock& shared();

  // `uptime` in seconds; without `realTimer` the checks run only through
  // fire().
  PlaybackHealthClock(std::function<double()> uptime, bool realTimer);
  PlaybackHealthClock(const PlaybackHealthClock&) = delete;
  PlaybackHealthClock& operator=(const PlaybackHealthClock&) = delete;

  // Stores or replaces the check under `id`; starts the timer if none runs.
  void registerCheck(const QUuid& id, std::function<void()> check);
  // Forgets the check; stops the timer when none is left. Unknown ids are
  // fine.
  void remove(const QUuid& id);
  // Runs every check once, from a snapshot taken first.
  void fire();

  double uptime() const { return uptime_(); }
  // The timer exists (for a clock without a real timer: it would).
  bool isRunning() const { return running_; }
  size_t checks() const { return checks_.size(); }

 private:
  std::function<double()> uptime_;
  const bool realTimer_;
  std::map<QUuid, std::function<void()>> checks_;
  std::unique_ptr<QTimer> timer_;
  bool running_ = false;
};

}  // namespace presentation

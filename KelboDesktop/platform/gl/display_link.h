// The display link of a pet's renderer: a precise timer at 1000 / fps ms
// that calls the tick while unpaused. The rate is fixed when the link is
// made; pausing stops the timer, destroying the link ends it. Tests drive
// ticks with fire() instead of waiting. GUI thread only.
#pragma once

#include <QTimer>

#include <functional>

namespace platform::gl {

class DisplayLink {
 public:
  DisplayLink(double fps, std::function<void()> tick);
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  double fps() const { return fps_; }
  int intervalMs() const { return timer_.interval(); }
  bool paused() const { return !timer_.isActive(); }
  void setPaused(bool paused);
  // One tick, as the timer would call it.
  void fire() { tick_(); }

 private:
  const double fps_;
  std::function<void()> tick_;
  QTimer timer_;
};

}  // namespace platform::gl

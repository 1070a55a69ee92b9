// The frame timer of a pet's renderer: a precise timer at the playback
// rate that calls the tick while unpaused. The timer counts whole
// milliseconds, so each tick is scheduled against a deadline that advances
// by the exact period (1000 / 24 = 41.67 ms comes as 42, 42, 41, …): the
// ticks keep the content's rate instead of losing a frame every few
// seconds. The rate is fixed when the timer is made; pausing stops it,
// destroying it ends it. Unpaused timed timers of one rate share one beat:
// three pets' renderers and their players wake the thread once a tick
// between them, not once each. Within a beat the timers that lead tick
// before the others, each group in the order it joined. A timer of driven
// ticks keeps its paused state but
// never arms: its ticks come only from fire(), so a test that steps frames
// by hand gets no extra tick however long its steps take. GUI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform::gl {

// The delays of a tick every `period`, each to the nearest millisecond of a
// deadline carried from tick to tick.
class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using Period = std::chrono::duration<double, std::milli>;

  explicit TickSchedule(Period period) : period_(period) {}

  Period period() const { return period_; }
  // The first delay, one period from `now`.
  std::chrono::milliseconds restart(Clock::time_point now);
  // The delay after a tick at `now`. A tick more than a period late starts
  // afresh from `now`, so a busy thread gets no burst of ticks.
  std::chrono::milliseconds next(Clock::time_point now);
  // How long after its deadline a tick at `now` comes (zero when early).
  Period lateness(Clock::time_point now) const;

 private:
  std::chrono::milliseconds delayUntilDeadline(Clock::time_point now) const;

  Period period_;
  std::chrono::duration<double, std::nano> deadline_{};
};

// Where a frame timer's ticks come from: its own clock, or only fire().
enum class Ticks { timed, driven };

// Whether a timer's ticks come before the others' on a shared beat: a
// player moves its timeline on before its renderer looks for a frame.
enum class Order { follows, leads };

// Display ticks per frame of the content. At one tick a frame, a tick that
// fires a millisecond before a frame is due finds nothing new and the next
// one skips that frame: with the ticks' jitter, any clip whose frames fall
// near the ticks' phase loses frames steadily. Two ticks a frame leave half
// a frame of slack; a tick with nothing new costs next to nothing.
constexpr double kTicksPerFrame = 2;

class SharedBeat;

class FrameTimer {
 public:
  FrameTimer(double fps, std::function<void()> tick, Ticks ticks = Ticks::timed,
             Order order = Order::follows);
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;
  ~FrameTimer();

  double fps() const { return fps_; }
  // The period rounded to whole milliseconds.
  int intervalMs() const;
  bool paused() const { return paused_; }
  void setPaused(bool paused);
  // One tick, as the timer would call it.
  void fire() { tick_(); }
  // How late the current (or last) timer tick came after its deadline.
  TickSchedule::Period lateness() const { return lateness_; }

 private:
  friend class SharedBeat;
  void beat(TickSchedule::Period lateness);

  const double fps_;
  const Ticks ticks_;
  const Order order_;
  std::function<void()> tick_;
  // Held while unpaused and timed.
  std::shared_ptr<SharedBeat> beat_;
  bool paused_ = true;
  TickSchedule::Period lateness_{};
};

}  // namespace platform::gl

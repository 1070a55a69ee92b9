/*
 * Runs a player's tick from a frame timer at kTicksPerFrame times the clip rate. at captures the
 * rate, so each pacer it makes has its own timer, and a paused timer reports no interval.
 */
#include "presentation/player_beat.h"

namespace presentation {

PlayerBeat::PlayerBeat(double fps, std::function<void()> tick)
    : timer_(fps * platform::gl::kTicksPerFrame, std::move(tick), platform::gl::Ticks::timed,
             platform::gl::Order::leads) {}

platform::media::TickPacerFactory PlayerBeat::at(double fps) {
  return [fps](std::function<void()> tick) {
    return std::make_unique<PlayerBeat>(fps, std::move(tick));
  };
}

std::optional<std::chrono::milliseconds> PlayerBeat::interval() const {
  if (timer_.paused()) return std::nullopt;
  return std::chrono::milliseconds(timer_.intervalMs());
}

}  // namespace presentation

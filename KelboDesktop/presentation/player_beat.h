// Ticks a pet's player on the beat its renderer draws on (two ticks a frame
// of the clips' rate), ahead of the renderers in the same pass of the event
// loop: the player's own timer woke the thread once more for nearly every
// frame of every pet, and every 10 ms while a sound device was open. The
// beat is finer than the frames and than the sound device's lead, so the
// player moves on to the next clip before the renderers look for its first
// frame, and keeps the device fed. The beat runs while the player plays,
// whether its pet is on screen or not. GUI thread only.
#pragma once

#include "platform/gl/frame_timer.h"
#include "platform/media/tick_pacer.h"

namespace presentation {

class PlayerBeat final : public platform::media::TickPacer {
 public:
  PlayerBeat(double fps, std::function<void()> tick);

  // Pacers for the players of clips at `fps` frames a second.
  static platform::media::TickPacerFactory at(double fps);

  void arm(std::chrono::milliseconds) override { timer_.setPaused(false); }
  void disarm() override { timer_.setPaused(true); }
  std::optional<std::chrono::milliseconds> interval() const override;

 private:
  platform::gl::FrameTimer timer_;
};

}  // namespace presentation

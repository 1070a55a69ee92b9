// How a renderer takes the newest frame of a source on a display tick: the
// source's video output is asked at the player's host time whether it has a
// frame not yet handed out, and only then, once the renderer has room for
// it, for the frame itself. Tests give a tap of their own to feed frames
// built in memory. GUI thread only.
#pragma once

#include <optional>

#include "platform/media/host_clock.h"
#include "platform/media/video_frame.h"
#include "presentation/clip_frame_source.h"

namespace presentation {

class VideoOutputTap {
 public:
  explicit VideoOutputTap(
      const platform::media::HostClock& clock = platform::media::MonotonicHostClock::shared())
      : clock_(clock) {}
  virtual ~VideoOutputTap() = default;

  // The item time of a frame the output has not handed out; none when
  // there is nothing new.
  virtual std::optional<double> newFrameTime(ClipFrameSource& source);
  // The frame at `itemTime`; null when there is none.
  virtual platform::media::VideoFramePtr copyFrame(ClipFrameSource& source, double itemTime);

 private:
  const platform::media::HostClock& clock_;
};

// The one kind of frame the shader draws: NV12 in limited range.
bool isDrawable(const platform::media::VideoFrame& frame);

}  // namespace presentation

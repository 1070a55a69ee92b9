/*
 * Asks a source's output for frames at the clock's current time converted to item time;
 * newFrameTime returns that time so that copyFrame can be asked for the same moment.
 */
#include "presentation/video_output_tap.h"

namespace presentation {

std::optional<double> VideoOutputTap::newFrameTime(ClipFrameSource& source) {
  const double itemTime = source.output().itemTime(clock_.now());
  if (!source.output().hasNewFrame(itemTime)) return std::nullopt;
  return itemTime;
}

platform::media::VideoFramePtr VideoOutputTap::copyFrame(ClipFrameSource& source, double itemTime) {
  return source.output().copyFrame(itemTime);
}

bool isDrawable(const platform::media::VideoFrame& frame) {
  return frame.format() == platform::media::PixelFormat::nv12 &&
         frame.range() == platform::media::ColorRange::limited;
}

}  // namespace presentation

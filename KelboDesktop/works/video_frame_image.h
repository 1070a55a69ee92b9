// A decoded picture made ready for painting: the NV12 frame converted to
// 32-bit RGB by swscale and scaled down to fit a square of `maxSide` pixels
// (never up). Slow enough to keep off the GUI thread: any thread may call
// it, and each thread keeps the scaler of its last conversion for the next
// frame of the same size. The image shares the converted frame's buffer.
#pragma once

#include <QImage>

#include "platform/media/video_frame.h"

namespace works {

// A null image when the frame cannot be converted.
QImage videoFrameImage(const platform::media::VideoFrame& frame, int maxSide);

// `size` scaled down to fit `maxSide` × `maxSide`, keeping its aspect.
QSize fittedFrameSize(QSize size, int maxSide);

}  // namespace works

#include "works/video_frame_image.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>

namespace works {
namespace {

using platform::media::ColorRange;
using platform::media::VideoFrame;

struct ScaleContextFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

void freeFrame(void* frame) {
  auto* owned = static_cast<AVFrame*>(frame);
  av_frame_free(&owned);
}

// Standard definition is BT.601, anything larger BT.709.
const int* coefficientsFor(const VideoFrame& frame) {
  return sws_getCoefficients(frame.height() > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601);
}

}  // namespace

QSize fittedFrameSize(QSize size, int maxSide) {
  if (size.width() <= maxSide && size.height() <= maxSide) return size;
  const QSize fitted = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
  return {std::max(fitted.width(), 1), std::max(fitted.height(), 1)};
}

QImage videoFrameImage(const VideoFrame& frame, int maxSide) {
  const QSize target = fittedFrameSize({frame.width(), frame.height()}, maxSide);
  std::unique_ptr<SwsContext, ScaleContextFree> context(
      sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_NV12, target.width(),
                     target.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!context) return {};
  const int* coefficients = coefficientsFor(frame);
  const int sourceFull = frame.range() == ColorRange::full ? 1 : 0;
  sws_setColorspaceDetails(context.get(), coefficients, sourceFull, coefficients, 1, 0, 1 << 16,
                           1 << 16);

  AVFrame* converted = av_frame_alloc();
  if (!converted) return {};
  converted->format = AV_PIX_FMT_BGRA;
  converted->width = target.width();
  converted->height = target.height();
  if (av_frame_get_buffer(converted, 0) < 0) {
    av_frame_free(&converted);
    return {};
  }
  const uint8_t* const planes[] = {frame.plane(0), frame.plane(1)};
  const int strides[] = {frame.stride(0), frame.stride(1)};
  sws_scale(context.get(), planes, strides, 0, frame.height(), converted->data,
            converted->linesize);
  // BGRA in memory is Qt's 0xAARRGGBB on little-endian machines.
  return QImage(converted->data[0], converted->width, converted->height, converted->linesize[0],
                QImage::Format_RGB32, freeFrame, converted);
}

}  // namespace works

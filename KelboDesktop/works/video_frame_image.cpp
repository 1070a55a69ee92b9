#include "works/video_frame_image.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <tuple>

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

// The scaler of this thread for `frame` to `target`: a movie's frames all
// take the same one, so it is made again only when the sizes or the colour
// range change.
SwsContext* scalerFor(const VideoFrame& frame, QSize target) {
  struct Scaler {
    std::unique_ptr<SwsContext, ScaleContextFree> context;
    std::tuple<int, int, QSize, ColorRange> made;
  };
  thread_local Scaler scaler;
  const auto wanted = std::make_tuple(frame.width(), frame.height(), target, frame.range());
  if (scaler.context && scaler.made == wanted) return scaler.context.get();
  scaler.context.reset(sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_NV12,
                                      target.width(), target.height(), AV_PIX_FMT_BGRA,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler.context) return nullptr;
  const int* coefficients = coefficientsFor(frame);
  const int sourceFull = frame.range() == ColorRange::full ? 1 : 0;
  sws_setColorspaceDetails(scaler.context.get(), coefficients, sourceFull, coefficients, 1, 0,
                           1 << 16, 1 << 16);
  scaler.made = wanted;
  return scaler.context.get();
}

}  // namespace

QSize fittedFrameSize(QSize size, int maxSide) {
  if (size.width() <= maxSide && size.height() <= maxSide) return size;
  const QSize fitted = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
  return {std::max(fitted.width(), 1), std::max(fitted.height(), 1)};
}

QImage videoFrameImage(const VideoFrame& frame, int maxSide) {
  const QSize target = fittedFrameSize({frame.width(), frame.height()}, maxSide);
  SwsContext* context = scalerFor(frame, target);
  if (!context) return {};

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
  sws_scale(context, planes, strides, 0, frame.height(), converted->data, converted->linesize);
  // BGRA in memory is Qt's 0xAARRGGBB on little-endian machines.
  return QImage(converted->data[0], converted->width, converted->height, converted->linesize[0],
                QImage::Format_RGB32, freeFrame, converted);
}

}  // namespace works

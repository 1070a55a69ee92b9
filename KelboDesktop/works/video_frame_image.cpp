#include "works/video_frame_image.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/macros.h>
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

void releaseBuffer(void* buffer) {
  auto* owned = static_cast<AVBufferRef*>(buffer);
  av_buffer_unref(&owned);
}

// Rows aligned as swscale's vector code likes them.
constexpr int kRowAlignment = 64;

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

PictureBufferPool::~PictureBufferPool() { av_buffer_pool_uninit(&pool_); }

AVBufferRef* PictureBufferPool::get(int bytes) {
  const std::scoped_lock lock(mutex_);
  if (!pool_ || bytes_ != bytes) {
    // Buffers of the old size still in images are freed with them.
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init(static_cast<size_t>(bytes), nullptr);
    bytes_ = bytes;
  }
  return pool_ ? av_buffer_pool_get(pool_) : nullptr;
}

QSize fittedFrameSize(QSize size, int maxSide) {
  if (size.width() <= maxSide && size.height() <= maxSide) return size;
  const QSize fitted = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
  return {std::max(fitted.width(), 1), std::max(fitted.height(), 1)};
}

QImage videoFrameImage(const VideoFrame& frame, int maxSide, PictureBufferPool* pool) {
  const QSize target = fittedFrameSize({frame.width(), frame.height()}, maxSide);
  SwsContext* context = scalerFor(frame, target);
  if (!context) return {};

  const int stride = FFALIGN(target.width() * 4, kRowAlignment);
  const int bytes = stride * target.height();
  AVBufferRef* buffer = pool ? pool->get(bytes) : av_buffer_alloc(static_cast<size_t>(bytes));
  if (!buffer) return {};
  const uint8_t* const planes[] = {frame.plane(0), frame.plane(1)};
  const int strides[] = {frame.stride(0), frame.stride(1)};
  uint8_t* const destination[] = {buffer->data};
  const int destinationStrides[] = {stride};
  sws_scale(context, planes, strides, 0, frame.height(), destination, destinationStrides);
  // BGRA in memory is Qt's 0xAARRGGBB on little-endian machines.
  return QImage(buffer->data, target.width(), target.height(), stride, QImage::Format_RGB32,
                releaseBuffer, buffer);
}

}  // namespace works

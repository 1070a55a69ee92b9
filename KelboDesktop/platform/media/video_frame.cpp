#include "platform/media/video_frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/media/ffmpeg_input.h"
#include "platform/media/media_error.h"

namespace platform::media {

namespace {

// Rows of the interleaved plane start on 64-byte boundaries, and the plane
// has that much slack at its end, as FFmpeg's own buffers do.
constexpr int kAlignment = 64;

// Planar chroma rows woven into one interleaved row each.
void interleaveChroma(const AVFrame& source, uint8_t* out, int stride) {
  const int chromaWidth = (source.width + 1) / 2;
  const int chromaHeight = (source.height + 1) / 2;
  for (int y = 0; y < chromaHeight; ++y) {
    const uint8_t* __restrict cb = source.data[1] + static_cast<ptrdiff_t>(y) * source.linesize[1];
    const uint8_t* __restrict cr = source.data[2] + static_cast<ptrdiff_t>(y) * source.linesize[2];
    uint8_t* __restrict row = out + static_cast<ptrdiff_t>(y) * stride;
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pairs at a time; this loop is most of the cost of a frame.
    for (; x + 16 <= chromaWidth; x += 16) {
      const __m128i blue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * x), _mm_unpacklo_epi8(blue, red));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * x + 16), _mm_unpackhi_epi8(blue, red));
    }
#endif
    for (; x < chromaWidth; ++x) {
      row[2 * x] = cb[x];
      row[2 * x + 1] = cr[x];
    }
  }
}

int chromaStride(int width) { return FFALIGN(2 * ((width + 1) / 2), kAlignment); }

// Once interleaved, the decoder's chroma planes are never read again: the
// buffers of their own (a decoder's pool gives a buffer a plane) go back to
// the pool now rather than when the frame leaves the queue, so the pool
// holds fewer of them. A buffer that also holds the luma plane stays.
void dropPlanarChroma(AVFrame& frame) {
  for (int plane = 1; plane <= 2; ++plane) {
    AVBufferRef*& buffer = frame.buf[plane];
    if (!buffer) continue;
    const bool holdsLuma =
        frame.data[0] >= buffer->data && frame.data[0] < buffer->data + buffer->size;
    if (holdsLuma) continue;
    av_buffer_unref(&buffer);
    frame.data[plane] = nullptr;
    frame.linesize[plane] = 0;
  }
}

}  // namespace

size_t VideoFrame::chromaBytes(int width, int height) {
  return static_cast<size_t>(chromaStride(width)) * static_cast<size_t>((height + 1) / 2) +
         kAlignment;
}

std::shared_ptr<const VideoFrame> VideoFrame::fromDecoded(const AVFrame& decoded, double time,
                                                          AVBufferPool* pool) {
  const bool planar = decoded.format == AV_PIX_FMT_YUV420P || decoded.format == AV_PIX_FMT_YUVJ420P;
  if (!planar && decoded.format != AV_PIX_FMT_NV12) throw MediaError("Unsupported pixel format");
  const bool full =
      decoded.color_range == AVCOL_RANGE_JPEG || decoded.format == AV_PIX_FMT_YUVJ420P;
  FramePtr reference(av_frame_alloc());
  if (!reference) throw MediaError("Out of memory");
  const int rc = av_frame_ref(reference.get(), &decoded);
  if (rc < 0) throw MediaError(ffmpegErrorText(rc));
  AVBufferRef* chroma = nullptr;
  int stride = 0;
  if (planar) {
    stride = chromaStride(decoded.width);
    chroma = pool ? av_buffer_pool_get(pool)
                  : av_buffer_alloc(chromaBytes(decoded.width, decoded.height));
    if (!chroma) throw MediaError("Out of memory");
    interleaveChroma(decoded, chroma->data, stride);
    dropPlanarChroma(*reference);
  }
  return std::shared_ptr<const VideoFrame>(new VideoFrame(
      reference.release(), chroma, stride, full ? ColorRange::full : ColorRange::limited, time));
}

VideoFrame::~VideoFrame() {
  av_buffer_unref(&chroma_);
  av_frame_free(&frame_);
}

int VideoFrame::width() const { return frame_->width; }
int VideoFrame::height() const { return frame_->height; }

const uint8_t* VideoFrame::plane(int index) const {
  if (index == 1 && chroma_) return chroma_->data;
  return frame_->data[index];
}

int VideoFrame::stride(int index) const {
  if (index == 1 && chroma_) return chromaStride_;
  return frame_->linesize[index];
}

}  // namespace platform::media

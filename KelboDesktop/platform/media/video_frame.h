// One decoded picture as the renderers take it: NV12 (a full-size Y plane
// and a half-size plane of interleaved Cb, Cr), tagged with its colour
// range and its time on the item's timeline. Shared and immutable: copies
// of the pointer share the pixels, which go when the last holder lets go,
// on whatever thread that is. No RGB conversion happens on the CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVFrame;
struct AVBufferRef;
struct AVBufferPool;

namespace platform::media {

enum class PixelFormat { nv12 };
enum class ColorRange { limited, full };

class VideoFrame {
 public:
  // NV12 from a decoded frame: NV12 is referenced as it is; yuv420p (or
  // yuvj420p) keeps a reference to the decoder's luma plane and has its
  // chroma planes interleaved into a plane of its own. Throws MediaError
  // for any other pixel format.
  // The interleaved plane comes from `pool` when one is given (its buffers
  // must be large enough: chromaBytes()).
  static std::shared_ptr<const VideoFrame> fromDecoded(const AVFrame& decoded, double time,
                                                       AVBufferPool* pool = nullptr);
  // Bytes of the interleaved chroma plane of a width x height frame.
  static size_t chromaBytes(int width, int height);

  ~VideoFrame();
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  int width() const;
  int height() const;
  // Plane 0 is Y (width x height bytes), plane 1 is CbCr (2 x ceil(width/2)
  // bytes by ceil(height/2) rows). Strides may exceed the row width.
  const uint8_t* plane(int index) const;
  int stride(int index) const;
  PixelFormat format() const { return PixelFormat::nv12; }
  ColorRange range() const { return range_; }
  // Seconds from the item's start.
  double time() const { return time_; }

 private:
  VideoFrame(AVFrame* frame, AVBufferRef* chroma, int chromaStride, ColorRange range, double time)
      : frame_(frame), chroma_(chroma), chromaStride_(chromaStride), range_(range), time_(time) {}

  // The decoded frame, whose luma plane (and for NV12 input, chroma plane)
  // this frame shows.
  AVFrame* frame_;
  // The interleaved chroma made from planar input; null for NV12 input.
  AVBufferRef* chroma_;
  int chromaStride_;
  ColorRange range_;
  double time_;
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace platform::media

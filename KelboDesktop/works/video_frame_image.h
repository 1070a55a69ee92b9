// A decoded picture made ready for painting: the NV12 frame converted to
// 32-bit RGB by swscale and scaled down to fit a square of `maxSide` pixels
// (never up). Slow enough to keep off the GUI thread: any thread may call
// it, and each thread keeps the scaler of its last conversion for the next
// frame of the same size. The image owns its buffer.
#pragma once

#include <QImage>

#include <memory>
#include <mutex>

#include "platform/media/video_frame.h"

struct AVBufferPool;
struct AVBufferRef;

namespace works {

// Buffers for the pictures of one movie, kept for its next pictures once
// their images are gone: a movie converts a frame every few tens of
// milliseconds, and a fresh block each time would be fresh pages mapped,
// faulted in, zeroed and unmapped again (blocks this large are mapped
// apart from the heap). Holds as many buffers as pictures were alive at
// once; they go back when the pool and the last image holding one are
// gone. Any thread.
class PictureBufferPool {
 public:
  PictureBufferPool() = default;
  ~PictureBufferPool();
  PictureBufferPool(const PictureBufferPool&) = delete;
  PictureBufferPool& operator=(const PictureBufferPool&) = delete;

  // A buffer of `bytes`; the pool's buffers change size with the pictures.
  // Null when out of memory.
  AVBufferRef* get(int bytes);

 private:
  std::mutex mutex_;
  AVBufferPool* pool_ = nullptr;
  int bytes_ = 0;
};

// A null image when the frame cannot be converted. Its buffer comes from
// `pool` when given.
QImage videoFrameImage(const platform::media::VideoFrame& frame, int maxSide,
                       PictureBufferPool* pool = nullptr);

// `size` scaled down to fit `maxSide` × `maxSide`, keeping its aspect.
QSize fittedFrameSize(QSize size, int maxSide);

}  // namespace works

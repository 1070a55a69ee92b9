/*
 * Checks how planar pictures become NV12 frames, using pictures built by hand. One helper fills
 * the planes with samples that depend on position, so that the interleaved chroma can be compared
 * with its source. Another gives each plane its own buffer, so that reference counts show which
 * planes the frame still holds. Range tags and the refusal of an RGB picture come last.
 */
#include "platform/media/video_frame.h"

#include <gtest/gtest.h>

#include "platform/media/ffmpeg_input.h"
#include "platform/media/media_error.h"

namespace platform::media {
namespace {

// A yuv420p frame whose every sample tells its plane and position.
FramePtr planarFrame(int width, int height, AVPixelFormat format) {
  FramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? width : (width + 1) / 2;
    const int h = plane == 0 ? height : (height + 1) / 2;
    // Values wrap modulo 256. At x = 2, y = 1, Cb is 80 + 2 + 3 = 85 and Cr is 165; this gap of 80
    // exposes swapped planes.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<uint8_t>(plane * 80 + x + 3 * y);
  }
  return frame;
}

TEST(VideoFrame, InterleavesPlanarChromaIntoNv12AtEveryWidth) {
  // 600 and 300 are widths at which a tightly sized destination has been
  // overrun by other converters; odd sizes have a rounded-up chroma plane.
  const struct {
    int width, height;
  } sizes[] = {{600, 300}, {300, 150}, {17, 9}, {1, 1}, {1024, 512}};
  // Width 600 gives 300 chroma samples a row: with SSE2, 18 steps of 16 and a scalar tail of 12.
  // Width 17 gives 9, all scalar; 1024 gives 512 and no tail.
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const FramePtr source = planarFrame(size.width, size.height, AV_PIX_FMT_YUV420P);
    const auto frame = VideoFrame::fromDecoded(*source, 1.5);
    EXPECT_EQ(frame->width(), size.width);
    EXPECT_EQ(frame->height(), size.height);
    EXPECT_EQ(frame->range(), ColorRange::limited);
    EXPECT_EQ(frame->time(), 1.5);
    const int lastY = size.height - 1, lastX = size.width - 1;
    EXPECT_EQ(frame->plane(0)[lastY * frame->stride(0) + lastX],
              source->data[0][lastY * source->linesize[0] + lastX]);
    const int cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
    // Visits the first and last row only, as the inner loop does with pairs. With ch = 1 a step of
    // ch - 1 would be 0 and never end, hence the max.
    for (int y = 0; y < ch; y += std::max(1, ch - 1)) {
      for (int x = 0; x < cw; x += std::max(1, cw - 1)) {
        const uint8_t* pair = frame->plane(1) + y * frame->stride(1) + 2 * x;
        EXPECT_EQ(pair[0], source->data[1][y * source->linesize[1] + x]);
        EXPECT_EQ(pair[1], source->data[2][y * source->linesize[2] + x]);
      }
    }
  }
}

// A decoder's frame: each plane in a buffer of its own, as from its pool.
FramePtr framePerPlane(int width, int height) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  for (int plane = 0; plane < 3; ++plane) {
    frame->linesize[plane] = plane == 0 ? width : (width + 1) / 2;
    const int rows = plane == 0 ? height : (height + 1) / 2;
    frame->buf[plane] = av_buffer_allocz(static_cast<size_t>(frame->linesize[plane] * rows));
    frame->data[plane] = frame->buf[plane]->data;
  }
  frame->data[0][0] = 42;
  return frame;
}

TEST(VideoFrame, HoldsOnlyTheDecodersLumaOfPlanarInput) {
  const FramePtr source = framePerPlane(64, 32);
  const auto frame = VideoFrame::fromDecoded(*source, 0);
  // The source's reference plus the one fromDecoded took; the chroma counts are back to 1 because
  // the frame released its own after interleaving.
  EXPECT_EQ(av_buffer_get_ref_count(source->buf[0]), 2);
  EXPECT_EQ(av_buffer_get_ref_count(source->buf[1]), 1);
  EXPECT_EQ(av_buffer_get_ref_count(source->buf[2]), 1);
  EXPECT_EQ(frame->plane(0)[0], 42);
  EXPECT_EQ(frame->stride(0), 64);
}

TEST(VideoFrame, TagsFullRangeAndRefusesOtherFormats) {
  const FramePtr full = planarFrame(8, 8, AV_PIX_FMT_YUVJ420P);
  // The pixel format alone decides here, as color_range was left unset.
  EXPECT_EQ(VideoFrame::fromDecoded(*full, 0)->range(), ColorRange::full);

  FramePtr rgb(av_frame_alloc());
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = rgb->height = 4;
  ASSERT_EQ(av_frame_get_buffer(rgb.get(), 0), 0);
  EXPECT_THROW(VideoFrame::fromDecoded(*rgb, 0), MediaError);
}

}  // namespace
}  // namespace platform::media

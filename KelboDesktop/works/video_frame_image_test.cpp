/*
 * Builds NV12 frames of one colour in memory and converts them with videoFrameImage(), then checks
 * sizes and a sample pixel. The first test varies size and cap; the second compares buffer
 * addresses to see when a PictureBufferPool reuses memory and when it must not. Colours are
 * compared with tolerances, since conversion rounds.
 */
#include "works/video_frame_image.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>

namespace works {
namespace {

using platform::media::VideoFrame;

// A limited-range NV12 frame of one colour.
std::shared_ptr<const VideoFrame> solidFrame(int width, int height, uint8_t y, uint8_t cb,
                                             uint8_t cr) {
  AVFrame* decoded = av_frame_alloc();
  decoded->format = AV_PIX_FMT_NV12;
  decoded->width = width;
  decoded->height = height;
  decoded->color_range = AVCOL_RANGE_MPEG;
  // Format and size have to be set first, since the buffer's planes are laid out from them.
  EXPECT_EQ(av_frame_get_buffer(decoded, 0), 0);
  for (int row = 0; row < height; ++row) {
    std::memset(decoded->data[0] + row * decoded->linesize[0], y, width);
  }
  // Chroma is halved both ways, rounded up: 180 rows of luma have 90 rows of Cb and Cr pairs.
  for (int row = 0; row < (height + 1) / 2; ++row) {
    uint8_t* line = decoded->data[1] + row * decoded->linesize[1];
    for (int column = 0; column < (width + 1) / 2; ++column) {
      line[2 * column] = cb;
      line[2 * column + 1] = cr;
    }
  }
  auto frame = VideoFrame::fromDecoded(*decoded, 0);
  av_frame_free(&decoded);
  return frame;
}

TEST(VideoFrameImageTest, ScalesDownToTheCapKeepingAspectAndColour) {
  struct Case {
    const char* name;
    QSize frame;
    int cap;
    QSize expected;
  };
  const Case cases[] = {
      {"720p under the preview cap", {1280, 720}, 640, {640, 360}},
      {"720p under the movie cap", {1280, 720}, 1280, {1280, 720}},
      {"portrait", {720, 1280}, 640, {360, 640}},
      {"small stays", {320, 180}, 640, {320, 180}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // BT.601 limited-range red.
    const auto frame = solidFrame(test.frame.width(), test.frame.height(), 81, 90, 240);
    const QImage image = videoFrameImage(*frame, test.cap);
    ASSERT_EQ(image.size(), test.expected);
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_GT(centre.red(), 230);
    // Frames taller than 576 rows are converted as BT.709, where this triple gives a green near 24
    // rather than 0, which still passes.
    EXPECT_LT(centre.green(), 30);
    EXPECT_LT(centre.blue(), 30);
  }
}

// A movie's pictures reuse the buffers of pictures already let go, and a
// picture still held keeps its own, also across a change of size.
TEST(VideoFrameImageTest, PooledPicturesReuseBuffersLetGo) {
  PictureBufferPool pool;
  const auto red = solidFrame(320, 180, 81, 90, 240);
  const auto blue = solidFrame(320, 180, 41, 240, 110);
  const uchar* first = nullptr;
  {
    const QImage image = videoFrameImage(*red, 640, &pool);
    ASSERT_FALSE(image.isNull());
    // Kept after the image is gone, and only compared, not read.
    first = image.constBits();
  }
  const QImage reused = videoFrameImage(*blue, 640, &pool);
  EXPECT_EQ(reused.constBits(), first);
  const QImage beside = videoFrameImage(*red, 640, &pool);
  EXPECT_NE(beside.constBits(), reused.constBits());
  // Half the side takes a quarter of the bytes, 57,600 instead of 230,400, so the pool starts
  // afresh while the two held pictures keep their old buffers.
  const QImage smaller = videoFrameImage(*red, 160, &pool);
  ASSERT_EQ(smaller.size(), QSize(160, 90));
  // Each picture still shows its own frame.
  EXPECT_GT(reused.pixelColor(10, 10).blue(), 200);
  EXPECT_GT(beside.pixelColor(10, 10).red(), 230);
  EXPECT_GT(smaller.pixelColor(10, 10).red(), 230);
}

}  // namespace
}  // namespace works

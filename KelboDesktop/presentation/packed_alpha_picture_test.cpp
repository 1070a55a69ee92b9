#include "presentation/packed_alpha_picture.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>

namespace presentation {
namespace {

using Rgba = std::array<int, 4>;

// The colour square's samples; the alpha square (right of it) its own.
struct Samples {
  int y = 16, cb = 128, cr = 128;
};

// An NV12 frame of a `side` square of colour and one of alpha side by
// side, rows padded past the width as decoders leave them; `colourAt`
// gives each colour pixel's samples (chroma from its top-left pixel),
// `alpha` the alpha square's luma, its chroma neutral.
platform::media::VideoFramePtr packedFrame(int side,
                                           const std::function<Samples(int, int)>& colourAt,
                                           int alpha) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = side * 2;
  frame->height = side;
  av_frame_get_buffer(frame, 64);
  frame->color_range = AVCOL_RANGE_MPEG;
  for (int row = 0; row < side; ++row) {
    uint8_t* luma = frame->data[0] + row * frame->linesize[0];
    for (int x = 0; x < side; ++x) luma[x] = static_cast<uint8_t>(colourAt(x, row).y);
    std::fill(luma + side, luma + 2 * side, alpha);
  }
  for (int row = 0; row < side / 2; ++row) {
    uint8_t* chroma = frame->data[1] + row * frame->linesize[1];
    for (int x = 0; x < side; x += 2) {
      const Samples samples = colourAt(x, row * 2);
      chroma[x] = static_cast<uint8_t>(samples.cb);
      chroma[x + 1] = static_cast<uint8_t>(samples.cr);
    }
    std::fill(chroma + side, chroma + 2 * side, 128);
  }
  auto result = platform::media::VideoFrame::fromDecoded(*frame, 0);
  av_frame_free(&frame);
  return result;
}

ClipFrameSource::Regions sideBySide() {
  ClipFrameSource::Regions regions;
  const float colour[4] = {0, 0, 0.5f, 1}, alpha[4] = {0.5f, 0, 0.5f, 1};
  std::copy(colour, colour + 4, regions.rgb);
  std::copy(alpha, alpha + 4, regions.alpha);
  return regions;
}

Rgba pixel(const PackedAlphaPicture& picture, int x, int y) {
  const uint8_t* p = picture.pixels() + (static_cast<size_t>(y) * picture.side() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(const Rgba& actual, const Rgba& expected) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::abs(actual[i] - expected[i]) > 1) {
      return ::testing::AssertionFailure()
             << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3]
             << ") is not near (" << expected[0] << ", " << expected[1] << ", " << expected[2]
             << ", " << expected[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(PackedAlphaPicture, ConvertsLimitedRangeColourPremultipliedByTheAlphaSquare) {
  const struct {
    const char* name;
    Samples colour;
    int alpha;
    Rgba expected;
  } cases[] = {
      {"white, opaque", {235, 128, 128}, 235, {255, 255, 255, 255}},
      {"black, opaque", {16, 128, 128}, 235, {0, 0, 0, 255}},
      {"below the range clamps", {0, 128, 128}, 255, {0, 0, 0, 255}},
      {"red clamps its blue", {63, 102, 240}, 235, {255, 1, 0, 255}},
      {"blue", {32, 240, 118}, 235, {0, 0, 255, 255}},
      {"white, half opaque", {235, 128, 128}, 126, {128, 128, 128, 128}},
      {"transparent", {180, 60, 200}, 16, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackedAlphaPicture picture;
    ASSERT_TRUE(picture.unpack(*packedFrame(
                                   8, [&](int, int) { return c.colour; }, c.alpha),
                               sideBySide()));
    ASSERT_EQ(picture.side(), 8);
    for (const auto& [x, y] : {std::pair{0, 0}, {7, 7}, {3, 4}}) {
      EXPECT_TRUE(near(pixel(picture, x, y), c.expected)) << "at " << x << ", " << y;
    }
  }
}

TEST(PackedAlphaPicture, FiltersChromaBetweenItsSamplesAndNeverPastTheColourSquare) {
  // Left half red, right half blue; beyond the colour square lies the alpha
  // square's neutral chroma.
  const Samples red{63, 102, 240}, blue{32, 240, 118};
  PackedAlphaPicture picture;
  ASSERT_TRUE(picture.unpack(*packedFrame(
                                 16, [&](int x, int) { return x < 8 ? red : blue; }, 235),
                             sideBySide()));
  for (int y : {0, 7, 15}) {
    // The squares' edge columns keep their own colour.
    EXPECT_TRUE(near(pixel(picture, 0, y), {255, 1, 0, 255}));
    EXPECT_TRUE(near(pixel(picture, 15, y), {0, 0, 255, 255}));
    // Either side of the boundary the chroma is a quarter of the way over:
    // blue's rises from 0 while red's stays full.
    const Rgba left = pixel(picture, 7, y), right = pixel(picture, 8, y);
    EXPECT_GT(left[2], 10);
    EXPECT_LT(left[2], 128);
    EXPECT_GT(right[0], 10);
    EXPECT_LT(right[0], 128);
  }
}

TEST(PackedAlphaPicture, RefusesSquaresOutsideTheFrameOrUnlikeEachOther) {
  const auto frame = packedFrame(
      8, [](int, int) { return Samples{}; }, 235);
  const struct {
    const char* name;
    float rgb[4];
    float alpha[4];
  } cases[] = {
      {"alpha past the right edge", {0, 0, 0.5f, 1}, {0.75f, 0, 0.5f, 1}},
      {"colour above the top", {0, -0.25f, 0.5f, 1}, {0.5f, 0, 0.5f, 1}},
      {"squares of different sizes", {0, 0, 0.5f, 1}, {0.5f, 0, 0.25f, 0.5f}},
      {"an empty square", {0, 0, 0, 0}, {0.5f, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipFrameSource::Regions regions;
    std::copy(c.rgb, c.rgb + 4, regions.rgb);
    std::copy(c.alpha, c.alpha + 4, regions.alpha);
    PackedAlphaPicture picture;
    ASSERT_TRUE(picture.unpack(*frame, sideBySide()));
    EXPECT_FALSE(picture.unpack(*frame, regions));
    EXPECT_EQ(picture.side(), 0);
  }
}

}  // namespace
}  // namespace presentation

/*
 * Checks how an NV12 frame holding a colour square and an alpha square becomes premultiplied RGBA
 * pixels. Small flat frames from packedFrame are compared with known colours, and noisy ones from
 * variedFrame with referencePixel, a plain conversion in double precision. Both comparisons allow
 * one step per channel for rounding, while the vector paths must agree with the Lanes::none path
 * byte for byte. Regions are given as x, y, width and height in fractions of the frame, not in
 * pixels.
 */
#include "presentation/packed_alpha_picture.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace presentation {
namespace {

using Rgba = std::array<int, 4>;

// The colour square's samples; the alpha square (right of it) its own.
struct Samples {
  // The defaults are limited-range black: luma 16 maps to 0, and chroma 128 means no colour.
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
  // Format and size must be set before this call, which derives the planes from them. The 64-byte
  // alignment makes the padding: a side of 8 gives 16 bytes of luma in a row of at least 64, so
  // rows are reached through linesize and not through the width.
  av_frame_get_buffer(frame, 64);
  frame->color_range = AVCOL_RANGE_MPEG;
  for (int row = 0; row < side; ++row) {
    uint8_t* luma = frame->data[0] + row * frame->linesize[0];
    for (int x = 0; x < side; ++x) luma[x] = static_cast<uint8_t>(colourAt(x, row).y);
    std::fill(luma + side, luma + 2 * side, alpha);
  }
  // NV12 has one chroma row for two luma rows, so side has to be even here or the last luma row
  // would get no chroma.
  for (int row = 0; row < side / 2; ++row) {
    uint8_t* chroma = frame->data[1] + row * frame->linesize[1];
    // A Cb and Cr pair covers two luma columns and takes two bytes, so the even luma column x is
    // also the byte offset of its pair.
    for (int x = 0; x < side; x += 2) {
      const Samples samples = colourAt(x, row * 2);
      chroma[x] = static_cast<uint8_t>(samples.cb);
      chroma[x + 1] = static_cast<uint8_t>(samples.cr);
    }
    std::fill(chroma + side, chroma + 2 * side, 128);
  }
  auto result = platform::media::VideoFrame::fromDecoded(*frame, 0);
  // The decoded frame is released here, so the returned VideoFrame has to keep the pixels alive
  // without it.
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
  // Rows follow each other without padding, side * 4 bytes apart. Nothing checks the range: x and
  // y must lie in 0 to side - 1 of a picture that was unpacked.
  const uint8_t* p = picture.pixels() + (static_cast<size_t>(y) * picture.side() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(const Rgba& actual, const Rgba& expected) {
  for (size_t i = 0; i < 4; ++i) {
    // One step of tolerance absorbs different rounding of the same value; a difference of two
    // fails.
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
  // Expected values follow from (luma - 16) / 219 and (chroma - 128) / 224. Half opaque: (126 -
  // 16) / 219 * 255 is about 128, and white times that alpha is 128 in each channel. Red: its blue
  // is 0.2146 - 0.2154, just below zero, so it has to clamp to 0 and not wrap. An alpha luma of 16
  // gives 0 and wipes out whatever colour lies beneath.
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
    // The colour is the same everywhere, so both extreme corners and an inner pixel must give the
    // same result; the corners would show a read that strays out of the square.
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
  // Colour changes only along x, so the first, a middle and the last row must agree.
  for (int y : {0, 7, 15}) {
    // The squares' edge columns keep their own colour.
    EXPECT_TRUE(near(pixel(picture, 0, y), {255, 1, 0, 255}));
    // Column 15 touches the alpha square. If its chroma were read a quarter of the way into the
    // neutral samples there, Cb would drop from 240 to 212 and blue to about 196.
    EXPECT_TRUE(near(pixel(picture, 15, y), {0, 0, 255, 255}));
    // Either side of the boundary the chroma is a quarter of the way over:
    // blue's rises from 0 while red's stays full.
    const Rgba left = pixel(picture, 7, y), right = pixel(picture, 8, y);
    // Exact filtering gives about 73 for this blue and about 55 for the red on the other side.
    // Taking the nearest sample would give 0 for both, and the bounds leave room for rounding.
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
    // A good unpack comes first so that side() is 8 beforehand; the check for 0 below then proves
    // that a refusal clears the earlier picture.
    ASSERT_TRUE(picture.unpack(*frame, sideBySide()));
    EXPECT_FALSE(picture.unpack(*frame, regions));
    EXPECT_EQ(picture.side(), 0);
  }
}

// A width x height NV12 frame of noise over smooth gradients, as busy as a
// real frame's fur and edges.
platform::media::VideoFramePtr variedFrame(int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 64);
  frame->color_range = AVCOL_RANGE_MPEG;
  // The seed is fixed and the generator's sequence is set by the standard, so a given size yields
  // the same noise on every run and a failure can be repeated.
  std::mt19937 random(7);
  const auto sample = [&](double smooth, int noise) {
    // The remainder lies in 0 to 2 * noise, so subtracting noise centres it on zero: 40 gives -40
    // to 40. Luma can then reach -32 or 288 before the clamp, which also produces samples outside
    // the limited range.
    const int value =
        static_cast<int>(smooth) + static_cast<int>(random() % (2 * noise + 1)) - noise;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
  };
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      frame->data[0][row * frame->linesize[0] + x] =
          sample(128 + 120 * std::sin(x * 0.3 + row * 0.2), 40);
    }
  }
  // Chroma sizes round up, so a frame of 81 x 47 has 41 x 24 pairs and its last column and row
  // still have chroma.
  for (int row = 0; row < (height + 1) / 2; ++row) {
    uint8_t* chroma = frame->data[1] + row * frame->linesize[1];
    for (int x = 0; x < (width + 1) / 2; ++x) {
      chroma[2 * x] = sample(128 + 110 * std::cos(x * 0.5 - row * 0.3), 30);
      chroma[2 * x + 1] = sample(128 + 110 * std::sin(x * 0.4 + row * 0.6), 30);
    }
  }
  auto result = platform::media::VideoFrame::fromDecoded(*frame, 0);
  av_frame_free(&frame);
  return result;
}

// The picture's pixel (x, y) computed plainly: chroma read linearly
// between its samples, kept a luma pixel inside the colour square; limited
// range BT.709; multiplied by the alpha square's opacity.
Rgba referencePixel(const platform::media::VideoFrame& frame, int colourX, int colourY, int alphaX,
                    int alphaY, int side, int x, int y) {
  const int chromaWidth = (frame.width() + 1) / 2, chromaHeight = (frame.height() + 1) / 2;
  // The two samples read along one axis and the second's weight.
  struct Tap {
    // Both indices are already clamped to the plane; weight runs from 0, all low, towards 1, all
    // high.
    int low, high;
    double weight;
  };
  const auto taps = [&](int at, int start, int size, int lumaSize, int planeSize) {
    // Pixel centres sit at half positions. Keeping the position one luma pixel inside the square
    // stops the linear read from mixing in chroma from beyond its edge.
    const double inside = std::clamp(at + 0.5, start + 1.0, start + size - 1.0);
    // The real ratio of plane to luma size is used because it is not one half for odd sizes, such
    // as 41 / 81. In a frame 32 wide with the square at 0 and a side of 16, pixel 7 gives 7.5 * 16
    // / 32 - 0.5 = 3.25: samples 3 and 4, weight 0.25. Pixel 15 is held at 15 and gives 7.0, so
    // sample 8 has no weight.
    const double texel = inside * planeSize / lumaSize - 0.5;
    const double low = std::floor(texel);
    const auto clamped = [&](double i) {
      // The upper sample can fall just past the plane: with 256 rows, the last one gives texel 127
      // of 128 and a high of 128, which is held at 127.
      return static_cast<int>(std::clamp(i, 0.0, planeSize - 1.0));
    };
    return Tap{clamped(low), clamped(low + 1), texel - low};
  };
  const Tap across = taps(colourX + x, colourX, side, frame.width(), chromaWidth);
  const Tap down = taps(colourY + y, colourY, side, frame.height(), chromaHeight);
  const auto chroma = [&](int component) {
    const auto at = [&](int column, int row) {
      return static_cast<double>(frame.plane(1)[row * frame.stride(1) + 2 * column + component]);
    };
    const auto row = [&](int r) {
      return at(across.low, r) + (at(across.high, r) - at(across.low, r)) * across.weight;
    };
    const double upper = row(down.low), lower = row(down.high);
    // Two horizontal blends are blended vertically, then 16 to 240 is mapped to -0.5 to 0.5.
    return (upper + (lower - upper) * down.weight - 128) / 224;
  };
  const auto luma = [&](int column, int row) {
    return (frame.plane(0)[row * frame.stride(0) + column] - 16) / 219.0;
  };
  const double cb = chroma(0), cr = chroma(1), lum = luma(colourX + x, colourY + y);
  // Alpha is rounded to a whole byte before it multiplies the colour, so the colour is scaled by
  // the value that is stored.
  const int alpha =
      std::clamp(static_cast<int>(std::lround(luma(alphaX + x, alphaY + y) * 255)), 0, 255);
  const auto premultiplied = [&](double colour) {
    // Clamping before the multiplication keeps each colour channel at or below alpha, even where
    // the samples describe a colour outside the RGB range.
    return static_cast<int>(std::lround(std::clamp(colour, 0.0, 1.0) * alpha));
  };
  return {premultiplied(lum + 1.5748 * cr), premultiplied(lum - 0.187324 * cb - 0.468124 * cr),
          premultiplied(lum + 1.8556 * cb), alpha};
}

// Squares placed anywhere in frames of any size: odd places, sides that
// leave rows a remainder past any vector width, frames of odd width whose
// chroma is filtered tap by tap.
struct Placement {
  const char* name;
  int width, height;
  int colourX, colourY, alphaX, alphaY, side;

  ClipFrameSource::Regions regions() const {
    ClipFrameSource::Regions result;
    // Many of these fractions, such as 37 / 80, have no exact float, so unpack has to arrive at
    // the intended whole pixel again from a slightly inexact value.
    const auto share = [](int pixels, int size) { return static_cast<float>(pixels) / size; };
    const float colour[4] = {share(colourX, width), share(colourY, height), share(side, width),
                             share(side, height)};
    const float alpha[4] = {share(alphaX, width), share(alphaY, height), share(side, width),
                            share(side, height)};
    std::copy(colour, colour + 4, result.rgb);
    std::copy(alpha, alpha + 4, result.alpha);
    return result;
  }
};

// Each square must fit its frame or unpack refuses it; in the second entry alpha ends at 41 + 37 =
// 78 of 80. The sides leave 0, 5, 13, 1 and 15 pixels after blocks of sixteen. The last entry's
// squares share two columns, which does no harm because they are only read.
constexpr Placement kPlacements[] = {
    {"side by side", 512, 256, 0, 0, 256, 0, 256},
    {"odd places and an odd side", 80, 46, 3, 5, 41, 2, 37},
    {"a frame of odd size", 81, 47, 1, 2, 40, 17, 29},
    {"an even place, a side of sixteens and one", 120, 60, 2, 1, 60, 3, 49},
    {"an odd place, one short of sixteens", 100, 60, 7, 4, 52, 9, 47},
};

TEST(PackedAlphaPicture, MatchesThePlainConversionOnBusyFramesAnywhereInThem) {
  for (const Placement& c : kPlacements) {
    SCOPED_TRACE(c.name);
    const auto frame = variedFrame(c.width, c.height);
    PackedAlphaPicture picture;
    // Twice: the second unpack reuses what the first worked out.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(picture.unpack(*frame, c.regions()));
      ASSERT_EQ(picture.side(), c.side);
      int mismatches = 0;
      for (int y = 0; y < c.side; ++y) {
        for (int x = 0; x < c.side; ++x) {
          const Rgba actual = pixel(picture, x, y);
          const Rgba expected =
              referencePixel(*frame, c.colourX, c.colourY, c.alphaX, c.alphaY, c.side, x, y);
          // At most five differences are reported per pass, so a broken conversion does not flood
          // the log with thousands of pixels.
          if (mismatches < 5 && !near(actual, expected)) {
            ++mismatches;
            ADD_FAILURE() << near(actual, expected).message() << " at " << x << ", " << y;
          }
          // No tolerance here: a premultiplied channel above its alpha is invalid even when it is
          // within one step of the reference.
          for (int channel = 0; channel < 3; ++channel) ASSERT_LE(actual[channel], actual[3]);
        }
      }
    }
  }
}

TEST(PackedAlphaPicture, EveryVectorPathWritesTheBytesOfThePixelByPixelOne) {
  using Lanes = PackedAlphaPicture::Lanes;
  const struct {
    const char* name;
    Lanes lanes;
  } paths[] = {{"eight lanes", Lanes::sse2}, {"sixteen lanes", Lanes::avx2}};
  for (const Placement& c : kPlacements) {
    SCOPED_TRACE(c.name);
    const auto frame = variedFrame(c.width, c.height);
    PackedAlphaPicture plain;
    // The limit is set before unpack so that it applies to the conversion; this picture is the
    // baseline for both vector paths.
    plain.limitLanes(Lanes::none);
    ASSERT_TRUE(plain.unpack(*frame, c.regions()));
    const size_t bytes = static_cast<size_t>(c.side) * c.side * 4;
    for (const auto& path : paths) {
      SCOPED_TRACE(path.name);
      PackedAlphaPicture picture;
      picture.limitLanes(path.lanes);
      // A path the processor lacks falls back to a narrower one, which
      // must match as well.
      ASSERT_TRUE(picture.unpack(*frame, c.regions()));
      // The call compares exactly this many bytes and does not check the second buffer's length,
      // so it relies on both pictures having the side that c.regions() asks for.
      const auto [differs, _] =
          std::mismatch(plain.pixels(), plain.pixels() + bytes, picture.pixels());
      if (differs != plain.pixels() + bytes) {
        const size_t at = static_cast<size_t>(differs - plain.pixels());
        // Turns the byte offset back into a place. With a side of 37, byte 602 is channel 2 of
        // pixel 150, which is x = 2, y = 4.
        ADD_FAILURE() << "byte " << at % 4 << " of pixel " << at / 4 % c.side << ", "
                      << at / 4 / c.side << " differs";
      }
    }
  }
}

}  // namespace
}  // namespace presentation

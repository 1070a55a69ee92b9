#include "presentation/packed_alpha_picture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace presentation {
namespace {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

PixelRect inPixels(const float (&rect)[4], int width, int height) {
  const auto scaled = [](float share, int size) {
    return static_cast<int>(std::lround(static_cast<double>(share) * size));
  };
  return {scaled(rect[0], width), scaled(rect[1], height), scaled(rect[2], width),
          scaled(rect[3], height)};
}

bool within(const PixelRect& rect, int width, int height) {
  return rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 &&
         rect.x + rect.width <= width && rect.y + rect.height <= height;
}

// A linear read of a plane of `planeSize` texels spread over `lumaSize`
// luma pixels, at luma pixel `lumaIndex` of a square starting at `start`
// that is `size` long, kept a luma pixel inside the square as the drawing
// shader kept it: the two texels read, edges clamped, and the second's
// weight.
struct Tap {
  int low = 0, high = 0;
  float weight = 0;
};

Tap chromaTap(int lumaIndex, int start, int size, int lumaSize, int planeSize) {
  const double inside = std::clamp(lumaIndex + 0.5, start + 1.0, start + size - 1.0);
  const double texel = inside * planeSize / lumaSize - 0.5;
  const double low = std::floor(texel);
  const auto clamped = [&](double index) {
    return static_cast<int>(std::clamp(index, 0.0, planeSize - 1.0));
  };
  return {clamped(low), clamped(low + 1), static_cast<float>(texel - low)};
}

// A share of 0...1 in 255ths, rounded, clamped to `high`. The clamps
// are on integers, which the compiler vectorises at any floating-point
// setting.
int32_t inBytes(float share, int32_t high = 255) {
  return std::min(std::max(static_cast<int32_t>(share * 255.0f + 0.5f), 0), high);
}

// Pixels converted a block at a time: a loop of a fixed count over
// arrays that do not overlap is one the compiler runs several pixels at a
// time at -O2.
constexpr int kBlock = 16;
// The pixels are written as words whose bytes read R, G, B, A.
static_assert(std::endian::native == std::endian::little);

// `blocks` blocks of pixels from their luma, opacity (the alpha square's
// luma) and chroma samples into premultiplied RGBA.
void convertBlocks(const uint8_t* __restrict luma, const uint8_t* __restrict opacity,
                   const float* __restrict cbs, const float* __restrict crs,
                   uint32_t* __restrict out, int blocks) {
  constexpr float kLuma = 1.0f / 219.0f, kChroma = 1.0f / 224.0f;
  for (int block = 0; block < blocks; ++block) {
    for (int k = 0; k < kBlock; ++k) {
      const int i = block * kBlock + k;
      const float y = (static_cast<float>(luma[i]) - 16.0f) * kLuma;
      const float cb = (cbs[i] - 128.0f) * kChroma;
      const float cr = (crs[i] - 128.0f) * kChroma;
      const int32_t alpha = inBytes((static_cast<float>(opacity[i]) - 16.0f) * kLuma);
      // Each colour times the opacity, kept within it: the same as the
      // colour kept within 0...1, then multiplied.
      const float a = static_cast<float>(alpha) * (1.0f / 255.0f);
      // BT.709.
      const int32_t red = inBytes((y + 1.5748f * cr) * a, alpha);
      const int32_t green = inBytes((y - 0.187324f * cb - 0.468124f * cr) * a, alpha);
      const int32_t blue = inBytes((y + 1.8556f * cb) * a, alpha);
      // Bytes R, G, B, A in memory.
      out[i] = static_cast<uint32_t>(red | green << 8 | blue << 16) | static_cast<uint32_t>(alpha)
                                                                          << 24;
    }
  }
}

}  // namespace

bool PackedAlphaPicture::unpack(const platform::media::VideoFrame& frame,
                                const ClipFrameSource::Regions& regions) {
  const int width = frame.width(), height = frame.height();
  const PixelRect colour = inPixels(regions.rgb, width, height);
  const PixelRect alpha = inPixels(regions.alpha, width, height);
  side_ = 0;
  if (!within(colour, width, height) || !within(alpha, width, height) ||
      colour.width != alpha.width || colour.height != alpha.height ||
      colour.width != colour.height) {
    return false;
  }
  const int side = colour.width;
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  pixels_.resize(static_cast<size_t>(side) * side);

  // Every row reads the same chroma columns.
  left_.resize(static_cast<size_t>(side));
  right_.resize(static_cast<size_t>(side));
  leftWeight_.resize(static_cast<size_t>(side));
  const int firstColumn = chromaTap(colour.x, colour.x, side, width, chromaWidth).low;
  const int lastColumn = chromaTap(colour.x + side - 1, colour.x, side, width, chromaWidth).high;
  for (int i = 0; i < side; ++i) {
    const Tap tap = chromaTap(colour.x + i, colour.x, side, width, chromaWidth);
    left_[i] = tap.low - firstColumn;
    right_[i] = tap.high - firstColumn;
    leftWeight_[i] = tap.weight;
  }
  const size_t columns = static_cast<size_t>(lastColumn - firstColumn + 1);
  cb_.resize(columns);
  cr_.resize(columns);

  const uint8_t* lumaPlane = frame.plane(0);
  const uint8_t* chromaPlane = frame.plane(1);
  const int lumaStride = frame.stride(0), chromaStride = frame.stride(1);
  // Each row's samples, padded to whole blocks.
  const int blocks = (side + kBlock - 1) / kBlock;
  const size_t padded = static_cast<size_t>(blocks) * kBlock;
  for (auto* row : {&rowLuma_, &rowOpacity_}) row->resize(padded);
  for (auto* row : {&rowCb_, &rowCr_}) row->resize(padded);
  rowPixels_.resize(padded);
  const size_t rowBytes = static_cast<size_t>(side);
  for (int j = 0; j < side; ++j) {
    const Tap rows = chromaTap(colour.y + j, colour.y, side, height, chromaHeight);
    const uint8_t* upper = chromaPlane + static_cast<ptrdiff_t>(rows.low) * chromaStride;
    const uint8_t* lower = chromaPlane + static_cast<ptrdiff_t>(rows.high) * chromaStride;
    for (size_t c = 0; c < columns; ++c) {
      const size_t at = (static_cast<size_t>(firstColumn) + c) * 2;
      cb_[c] = upper[at] + (lower[at] - upper[at]) * rows.weight;
      cr_[c] = upper[at + 1] + (lower[at + 1] - upper[at + 1]) * rows.weight;
    }
    for (int i = 0; i < side; ++i) {
      const int l = left_[i], r = right_[i];
      rowCb_[i] = cb_[l] + (cb_[r] - cb_[l]) * leftWeight_[i];
      rowCr_[i] = cr_[l] + (cr_[r] - cr_[l]) * leftWeight_[i];
    }
    std::memcpy(rowLuma_.data(),
                lumaPlane + static_cast<ptrdiff_t>(colour.y + j) * lumaStride + colour.x, rowBytes);
    std::memcpy(rowOpacity_.data(),
                lumaPlane + static_cast<ptrdiff_t>(alpha.y + j) * lumaStride + alpha.x, rowBytes);
    convertBlocks(rowLuma_.data(), rowOpacity_.data(), rowCb_.data(), rowCr_.data(),
                  rowPixels_.data(), blocks);
    std::memcpy(pixels_.data() + static_cast<size_t>(j) * side, rowPixels_.data(), rowBytes * 4);
  }
  side_ = side;
  return true;
}

}  // namespace presentation

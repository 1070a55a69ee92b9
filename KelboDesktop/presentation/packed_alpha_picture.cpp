#include "presentation/packed_alpha_picture.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>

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

// The fixed-point units of the conversion, chosen so that every step fits
// 16-bit lanes: filtered chroma in 256ths of a sample step, colours in
// 32nds of a byte step, the opacity in 128ths. A row's two weights add up
// to 65535 so that each fits a lane.
constexpr int kChromaUnit = 256, kRowWeightUnit = 65535;
// Luma times 255/219 in 32nds, by a high multiply of the sample times 256,
// less 16's share.
constexpr int kLumaGain = 9539, kLumaOffset = 596;
// The same in 128ths for the opacity, less 16's share and a half to round.
constexpr int kOpacityGain = 38155, kOpacityOffset = 2321;
// BT.709's chroma coefficients times 255/224, in 32nds of a byte step, by a
// high multiply of the centred chroma.
constexpr int kBlueFromCb = 17305, kRedFromCr = 14686, kGreenFromCb = 1747, kGreenFromCr = 4366;
constexpr int kChromaCentre = 128 * kChromaUnit, kColourMax = 255 * 32;

// At each of `size` luma pixels of a square starting at `start`, a linear
// read of a plane of `planeSize` texels spread over `lumaSize` luma pixels,
// kept a luma pixel inside the square as the drawing shader kept it: the
// two texels read, edges clamped, and the second's weight in `unit`ths.
template <typename Tap>
void makeTaps(std::vector<Tap>& taps, int start, int size, int lumaSize, int planeSize, int unit) {
  taps.resize(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    const double inside = std::clamp(start + i + 0.5, start + 1.0, start + size - 1.0);
    const double texel = inside * planeSize / lumaSize - 0.5;
    const double low = std::floor(texel);
    const auto clamped = [&](double index) {
      return static_cast<int>(std::clamp(index, 0.0, planeSize - 1.0));
    };
    taps[static_cast<size_t>(i)] = {clamped(low), clamped(low + 1),
                                    static_cast<int>(std::lround((texel - low) * unit))};
  }
}

// The pixels are written as words whose bytes read R, G, B, A.
static_assert(std::endian::native == std::endian::little);

// The lanes' high multiplies: signed, unsigned, and of a sample times 256.
int mulHigh(int a, int b) { return (a * b) >> 16; }
int mulHighUnsigned(uint32_t a, int b) {
  return static_cast<int>(a * static_cast<uint32_t>(b) >> 16);
}
int gain(int sample, int factor) {
  return static_cast<int>(static_cast<uint32_t>(sample) * 256 * static_cast<uint32_t>(factor) >>
                          16);
}

// One pixel from its luma, opacity (the alpha square's luma) and filtered
// chroma rows above and below, into premultiplied RGBA. The same arithmetic
// as the vector paths (packed_alpha_lanes.inc), which it finishes rows for.
uint32_t convertPixel(int luma, int opacity, uint32_t upper, uint32_t lower, int rowWeight) {
  const auto vertical = [&](int shift) {
    return mulHighUnsigned(upper >> shift & 0xffff, kRowWeightUnit - rowWeight) +
           mulHighUnsigned(lower >> shift & 0xffff, rowWeight) - kChromaCentre;
  };
  const int cb = vertical(0), cr = vertical(16);
  const int alpha = std::min(std::max(gain(opacity, kOpacityGain) - kOpacityOffset, 0) >> 7, 255);
  const int y = gain(luma, kLumaGain) - kLumaOffset;
  const auto premultiplied = [&](int colour) {
    const unsigned scaled = static_cast<unsigned>(std::clamp(colour, 0, kColourMax) * 8);
    return ((scaled * static_cast<unsigned>(alpha * 257) >> 16) + 128) >> 8;
  };
  const unsigned red = premultiplied(y + mulHigh(cr, kRedFromCr));
  const unsigned green = premultiplied(y - mulHigh(cb, kGreenFromCb) - mulHigh(cr, kGreenFromCr));
  const unsigned blue = premultiplied(y + mulHigh(cb, kBlueFromCb));
  return red | green << 8 | blue << 16 | static_cast<unsigned>(alpha) << 24;
}

#if defined(__SSE2__)
// Eight 16-bit lanes, every x86-64 processor has them.
namespace sse2 {
using Vector = __m128i;
constexpr int kLanes = 8;
Vector bitOr(Vector a, Vector b) { return _mm_or_si128(a, b); }
// Two rows of 32-bit lanes packed into one of 16-bit lanes, saturated.
Vector packPairs(Vector a, Vector b) { return _mm_packs_epi32(a, b); }
// kLanes bytes, widened.
Vector loadBytes(const uint8_t* bytes) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                           _mm_setzero_si128());
}
Vector loadWords(const uint32_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}
void storeHalves(uint32_t* out, Vector first, Vector second) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), second);
}
#define KELBO_LANES(operation) _mm_##operation
#include "presentation/packed_alpha_lanes.inc"
}  // namespace sse2

// Sixteen, in two halves of eight; only where the processor has them, so
// compiled for them here and not in the rest of the program.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
using Vector = __m256i;
constexpr int kLanes = 16;
Vector bitOr(Vector a, Vector b) { return _mm256_or_si256(a, b); }
// The pack works within halves; the second half of `a` is put back before
// the first of `b`.
Vector packPairs(Vector a, Vector b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8);
}
Vector loadBytes(const uint8_t* bytes) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}
Vector loadWords(const uint32_t* words) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
}
// The unpacks interleaved within halves: `first` holds words 0-3 and 8-11,
// `second` 4-7 and 12-15.
void storeHalves(uint32_t* out, Vector first, Vector second) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                      _mm256_permute2x128_si256(first, second, 0x31));
}
#define KELBO_LANES(operation) _mm256_##operation
#include "presentation/packed_alpha_lanes.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The vector paths of one width.
struct LanePaths {
  int (*convert)(const uint8_t*, const uint8_t*, const uint32_t*, const uint32_t*, int, uint32_t*,
                 int) = nullptr;
  int (*filterHalfWidth)(const uint8_t*, int, uint32_t*, int) = nullptr;
};

LanePaths lanePaths(PackedAlphaPicture::Lanes lanes) {
  switch (lanes) {
#if defined(__SSE2__)
    case PackedAlphaPicture::Lanes::sse2:
      return {sse2::convertLanes, sse2::filterHalfWidthLanes};
    case PackedAlphaPicture::Lanes::avx2:
      return {avx2::convertLanes, avx2::filterHalfWidthLanes};
#endif
    default:
      return {};
  }
}

PackedAlphaPicture::Lanes widestLanes() {
#if defined(__SSE2__)
  static const auto widest = __builtin_cpu_supports("avx2") ? PackedAlphaPicture::Lanes::avx2
                                                            : PackedAlphaPicture::Lanes::sse2;
  return widest;
#else
  return PackedAlphaPicture::Lanes::none;
#endif
}

void convertRow(const LanePaths& paths, const uint8_t* luma, const uint8_t* opacity,
                const uint32_t* upper, const uint32_t* lower, int rowWeight, uint32_t* out,
                int count) {
  int i = paths.convert ? paths.convert(luma, opacity, upper, lower, rowWeight, out, count) : 0;
  for (; i < count; ++i) {
    out[i] = convertPixel(luma[i], opacity[i], upper[i], lower[i], rowWeight);
  }
}

}  // namespace

PackedAlphaPicture::PackedAlphaPicture() : lanes_(widestLanes()) {}

void PackedAlphaPicture::limitLanes(Lanes lanes) { lanes_ = std::min(lanes, widestLanes()); }

const uint32_t* PackedAlphaPicture::filteredRow(const uint8_t* chromaPlane, int chromaStride,
                                                int index) {
  const int slot = index & 1;
  std::vector<uint32_t>& filtered = filtered_[slot];
  if (filteredIndex_[slot] == index) return filtered.data();
  filteredIndex_[slot] = index;
  filtered.resize(columnTaps_.size());
  const uint8_t* row = chromaPlane + static_cast<ptrdiff_t>(index) * chromaStride;
  // Cb and Cr side by side in one word, filtered by one multiply each way:
  // neither half can carry into the other (255 x 256 < 65536).
  const auto pair = [&](int column) {
    return static_cast<uint32_t>(row[2 * column]) | static_cast<uint32_t>(row[2 * column + 1])
                                                        << 16;
  };
  const int count = static_cast<int>(columnTaps_.size());
  int i = 0;
  const auto fromTaps = [&](int end) {
    for (; i < end; ++i) {
      const Tap& tap = columnTaps_[static_cast<size_t>(i)];
      filtered[static_cast<size_t>(i)] =
          pair(tap.low) * static_cast<uint32_t>(kChromaUnit - tap.weight) +
          pair(tap.high) * static_cast<uint32_t>(tap.weight);
    }
  };
  if (geometry_.width % 2 == 0 && count > 2) {
    // Between the square's edge columns, whose reads are kept inside it,
    // the taps follow a pattern from the first even pixel on.
    fromTaps(1 + (geometry_.x + 1) % 2);
    const auto filterHalfWidth = lanePaths(lanes_).filterHalfWidth;
    if (filterHalfWidth) {
      i += filterHalfWidth(row, geometry_.x + i, filtered.data() + i, count - 1 - i);
    }
  }
  fromTaps(count);
  return filtered.data();
}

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
  const Geometry geometry{width, height, colour.x, colour.y, side};
  if (geometry != geometry_) {
    makeTaps(columnTaps_, colour.x, side, width, (width + 1) / 2, kChromaUnit);
    makeTaps(rowTaps_, colour.y, side, height, (height + 1) / 2, kRowWeightUnit);
    geometry_ = geometry;
  }
  filteredIndex_[0] = filteredIndex_[1] = -1;
  pixels_.resize(static_cast<size_t>(side) * side);

  const LanePaths paths = lanePaths(lanes_);
  const uint8_t* lumaPlane = frame.plane(0);
  const uint8_t* chromaPlane = frame.plane(1);
  const int lumaStride = frame.stride(0), chromaStride = frame.stride(1);
  for (int j = 0; j < side; ++j) {
    const Tap& tap = rowTaps_[static_cast<size_t>(j)];
    const uint32_t* upper = filteredRow(chromaPlane, chromaStride, tap.low);
    const uint32_t* lower = filteredRow(chromaPlane, chromaStride, tap.high);
    convertRow(paths, lumaPlane + static_cast<ptrdiff_t>(colour.y + j) * lumaStride + colour.x,
               lumaPlane + static_cast<ptrdiff_t>(alpha.y + j) * lumaStride + alpha.x, upper, lower,
               tap.weight, pixels_.data() + static_cast<size_t>(j) * side, side);
  }
  side_ = side;
  return true;
}

}  // namespace presentation

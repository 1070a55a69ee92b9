#include "presentation/packed_alpha_picture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
// as the eight-lane version below, which it finishes rows for.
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
// Eight pixels at a time; the rest of a row goes through convertPixel.
int convertEights(const uint8_t* luma, const uint8_t* opacity, const uint32_t* upper,
                  const uint32_t* lower, int rowWeight, uint32_t* out, int count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i upperWeight = _mm_set1_epi16(static_cast<int16_t>(kRowWeightUnit - rowWeight));
  const __m128i lowerWeight = _mm_set1_epi16(static_cast<int16_t>(rowWeight));
  const __m128i centre = _mm_set1_epi16(static_cast<int16_t>(kChromaCentre));
  const auto load8 = [&](const uint8_t* bytes) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), zero);
  };
  const auto load4 = [](const uint32_t* words) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  };
  const auto gain = [](__m128i samples, int factor) {
    return _mm_mulhi_epu16(_mm_slli_epi16(samples, 8),
                           _mm_set1_epi16(static_cast<int16_t>(factor)));
  };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // Chroma between the two rows, centred: pairs of Cb, Cr in 16-bit lanes.
    const auto vertical = [&](int at) {
      return _mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epu16(load4(upper + at), upperWeight),
                                         _mm_mulhi_epu16(load4(lower + at), lowerWeight)),
                           centre);
    };
    const __m128i first = vertical(i), second = vertical(i + 4);
    const auto lowHalves = [](__m128i pairs) {
      return _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
    };
    const __m128i cb = _mm_packs_epi32(lowHalves(first), lowHalves(second));
    const __m128i cr = _mm_packs_epi32(_mm_srai_epi32(first, 16), _mm_srai_epi32(second, 16));
    const __m128i alpha = _mm_min_epi16(
        _mm_srli_epi16(
            _mm_subs_epu16(gain(load8(opacity + i), kOpacityGain), _mm_set1_epi16(kOpacityOffset)),
            7),
        _mm_set1_epi16(255));
    const __m128i y = _mm_sub_epi16(gain(load8(luma + i), kLumaGain), _mm_set1_epi16(kLumaOffset));
    const __m128i alpha257 = _mm_or_si128(alpha, _mm_slli_epi16(alpha, 8));
    const auto premultiplied = [&](__m128i colour) {
      const __m128i clamped =
          _mm_min_epi16(_mm_max_epi16(colour, zero), _mm_set1_epi16(kColourMax));
      return _mm_srli_epi16(
          _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(clamped, 3), alpha257), _mm_set1_epi16(128)),
          8);
    };
    const auto times = [](__m128i chroma, int factor) {
      return _mm_mulhi_epi16(chroma, _mm_set1_epi16(static_cast<int16_t>(factor)));
    };
    const __m128i red = premultiplied(_mm_add_epi16(y, times(cr, kRedFromCr)));
    const __m128i green = premultiplied(
        _mm_sub_epi16(_mm_sub_epi16(y, times(cb, kGreenFromCb)), times(cr, kGreenFromCr)));
    const __m128i blue = premultiplied(_mm_add_epi16(y, times(cb, kBlueFromCb)));
    const __m128i redGreen = _mm_or_si128(red, _mm_slli_epi16(green, 8));
    const __m128i blueAlpha = _mm_or_si128(blue, _mm_slli_epi16(alpha, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(redGreen, blueAlpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4),
                     _mm_unpackhi_epi16(redGreen, blueAlpha));
  }
  return i;
}

// A chroma row filtered across eight pixels at a time, from an even pixel
// `luma` of a frame whose chroma is half its width, as the taps would: an
// even pixel 2k weighs samples k - 1 and k by 1/4 and 3/4, the odd pixel
// after it samples k and k + 1 by 3/4 and 1/4. Returns the pixels done.
int filterHalfWidthEights(const uint8_t* row, int luma, uint32_t* out, int count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowWeights = _mm_setr_epi16(64, 64, 192, 192, 64, 64, 192, 192);
  const __m128i highWeights = _mm_setr_epi16(192, 192, 64, 64, 192, 192, 64, 64);
  // Four Cb, Cr pairs from sample `at` on, in 16-bit lanes.
  const auto samples = [&](int at) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * at)), zero);
  };
  const auto filtered = [&](__m128i low, __m128i high) {
    return _mm_add_epi16(_mm_mullo_epi16(low, lowWeights), _mm_mullo_epi16(high, highWeights));
  };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const int first = (luma + i) / 2 - 1;
    const __m128i a = samples(first), b = samples(first + 1), c = samples(first + 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     filtered(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(b, c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4),
                     filtered(_mm_unpackhi_epi32(a, b), _mm_unpackhi_epi32(b, c)));
  }
  return i;
}
#else
int convertEights(const uint8_t*, const uint8_t*, const uint32_t*, const uint32_t*, int, uint32_t*,
                  int) {
  return 0;
}
int filterHalfWidthEights(const uint8_t*, int, uint32_t*, int) { return 0; }
#endif

void convertRow(const uint8_t* luma, const uint8_t* opacity, const uint32_t* upper,
                const uint32_t* lower, int rowWeight, uint32_t* out, int count) {
  for (int i = convertEights(luma, opacity, upper, lower, rowWeight, out, count); i < count; ++i) {
    out[i] = convertPixel(luma[i], opacity[i], upper[i], lower[i], rowWeight);
  }
}

}  // namespace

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
    i += filterHalfWidthEights(row, geometry_.x + i, filtered.data() + i, count - 1 - i);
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

  const uint8_t* lumaPlane = frame.plane(0);
  const uint8_t* chromaPlane = frame.plane(1);
  const int lumaStride = frame.stride(0), chromaStride = frame.stride(1);
  for (int j = 0; j < side; ++j) {
    const Tap& tap = rowTaps_[static_cast<size_t>(j)];
    const uint32_t* upper = filteredRow(chromaPlane, chromaStride, tap.low);
    const uint32_t* lower = filteredRow(chromaPlane, chromaStride, tap.high);
    convertRow(lumaPlane + static_cast<ptrdiff_t>(colour.y + j) * lumaStride + colour.x,
               lumaPlane + static_cast<ptrdiff_t>(alpha.y + j) * lumaStride + alpha.x, upper, lower,
               tap.weight, pixels_.data() + static_cast<size_t>(j) * side, side);
  }
  side_ = side;
  return true;
}

}  // namespace presentation

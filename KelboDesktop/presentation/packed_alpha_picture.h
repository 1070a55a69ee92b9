// A packed-alpha frame unpacked on the CPU, once per frame drawn: the
// colour square's limited-range BT.709 NV12 pixels converted to RGB and
// multiplied by the alpha square's opacity, as premultiplied RGBA rows of
// the square's size, top first. Chroma is filtered as a texture read at
// each luma pixel would filter it, kept within the colour square.
//
// It runs for every frame of every pet, so it works in 16-bit fixed point,
// sixteen or eight pixels at a time (as the processor allows), within one
// of the conversion in floating point:
// each chroma row is filtered across once and serves the two pixel rows
// on either side of it.
//
// The renderers upload the picture as one RGBA texture and draw it with a
// single filtered read a pixel. Mesa's software rasteriser runs such a
// shader on its fast path; converting while drawing (three filtered reads
// and the colour arithmetic for every pixel on screen) took it to the
// general one: its rasterisers took two and a half times as long, more
// than the unpacking adds. Any thread; one picture per user.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/video_frame.h"
#include "presentation/clip_frame_source.h"

namespace presentation {

class PackedAlphaPicture {
 public:
  PackedAlphaPicture();

  // Unpacks `frame` along `regions`; false when a square does not lie
  // within the frame or the two differ in size (nothing is kept then).
  bool unpack(const platform::media::VideoFrame& frame, const ClipFrameSource::Regions& regions);

  // The square's side in pixels; 0 before the first unpack.
  int side() const { return side_; }
  // side() x side() premultiplied RGBA pixels, 4 bytes each.
  const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(pixels_.data()); }

  // The vector instructions unpack works with: the widest the processor
  // has (chosen once), unless limited to narrower ones to compare them;
  // `none` converts every pixel one at a time. The bytes are the same.
  enum class Lanes { none, sse2, avx2 };
  void limitLanes(Lanes lanes);

 private:
  // Where one chroma sample pair is read from, and the second's weight.
  struct Tap {
    int low = 0, high = 0, weight = 0;
  };
  // The frame size and colour square the taps were made for.
  struct Geometry {
    int width = 0, height = 0, x = 0, y = 0, side = 0;
    bool operator==(const Geometry&) const = default;
  };

  // The chroma row `index` filtered across the square, in the slot of its
  // parity: a pixel row reads two neighbouring chroma rows, and each chroma
  // row serves two pixel rows.
  const uint32_t* filteredRow(const uint8_t* chromaPlane, int chromaStride, int index);

  Lanes lanes_;
  int side_ = 0;
  std::vector<uint32_t> pixels_;
  Geometry geometry_;
  // At each column of the square, the chroma columns read (weight in
  // 256ths); at each row, the chroma rows read (weight in 65535ths).
  std::vector<Tap> columnTaps_, rowTaps_;
  // Filtered chroma rows: a word a pixel, its Cb in the low half and its Cr
  // in the high one, in 256ths.
  std::vector<uint32_t> filtered_[2];
  int filteredIndex_[2] = {-1, -1};
};

}  // namespace presentation

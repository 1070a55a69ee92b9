// A packed-alpha frame unpacked on the CPU, once per frame drawn: the
// colour square's limited-range BT.709 NV12 pixels converted to RGB and
// multiplied by the alpha square's opacity, as premultiplied RGBA rows of
// the square's size, top first. Chroma is filtered as a texture read at
// each luma pixel would filter it, kept within the colour square.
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
  // Unpacks `frame` along `regions`; false when a square does not lie
  // within the frame or the two differ in size (nothing is kept then).
  bool unpack(const platform::media::VideoFrame& frame, const ClipFrameSource::Regions& regions);

  // The square's side in pixels; 0 before the first unpack.
  int side() const { return side_; }
  // side() x side() premultiplied RGBA pixels, 4 bytes each.
  const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(pixels_.data()); }

 private:
  int side_ = 0;
  std::vector<uint32_t> pixels_;
  // One row of chroma filtered vertically, and the two of its columns each
  // pixel reads.
  std::vector<float> cb_, cr_;
  std::vector<int> left_, right_;
  std::vector<float> leftWeight_;
  // The row being converted: its samples at each of its pixels, and the
  // pixels made of them.
  std::vector<uint8_t> rowLuma_, rowOpacity_;
  std::vector<float> rowCb_, rowCr_;
  std::vector<uint32_t> rowPixels_;
};

}  // namespace presentation

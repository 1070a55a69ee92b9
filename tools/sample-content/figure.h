// The sample character: a small dog drawn procedurally, with a rest shape
// per pose, gentle periodic motion in loops that returns to the rest shape
// at the loop's end (so loops and transitions join without a jump), eased
// interpolation in transitions, a blink and a mouth that opens with the bark.
// Pure functions, and drawers that belong to one thread each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plan.h"

namespace sample_content {

// The canvas is square; the character stands on the ground line, at the
// anchor, in every pose.
inline constexpr int kCanvasSide = 256;
inline constexpr double kAnchorX = 0.5;
inline constexpr double kAnchorY = 0.875;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// The character's colours, drawn from the seed. Transparent pixels carry
// the outline colour, so that edges blend into the outline rather than into
// black when colour is filtered.
struct Look {
  Rgb coat;
  Rgb belly;
  Rgb ear;
  Rgb outline;
  Rgb mouth;
  double head_scale = 1;
};
Look look_for(uint64_t seed);

// A picture with straight (not premultiplied) alpha: RGBA bytes, rows from
// the top.
struct Image {
  int side = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* pixel(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * side + x) * 4];
  }
};

// Draws frames of the character on one canvas of `side` pixels that it keeps
// from frame to frame: a clip is drawn without allocating per frame, and each
// frame clears and converts only what this and the previous frame touched.
class FrameDrawer {
 public:
  FrameDrawer(const Look& look, int side);
  ~FrameDrawer();

  // Frame `index` (from 0) of `clip`; the picture is valid until the next
  // frame is drawn.
  const Image& draw(const ClipPlan& clip, uint32_t index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sample_content

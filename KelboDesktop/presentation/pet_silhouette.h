// The visible pixels of a translucent picture as a window shows it, as
// rectangles for the window's bounding shape where no compositing manager
// blends the window over the desktop. A window pixel counts as in when the
// picture's opacity there reaches half, read at the pixel's centre from
// the nearest texel of the picture scaled onto its target rectangle (as
// the renderers' filtered draw centres it); what falls outside the window
// is cut off. Rows whose runs are the same are merged into one band, so a
// silhouette costs a few rectangles a band, sorted by band, then by x.
//
// It runs for every frame of every pet on such a desktop: it reads only the
// picture rows that the window's rows sample, and only their sampled
// texels, and after the first frames of a size it allocates nothing.
// Any thread; one tracer per window.
#pragma once

#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace presentation {

// Where a picture's opacities are: `alpha` is the first pixel's alpha byte,
// pixels are 4 bytes apart and rows `stride` bytes (premultiplied RGBA or a
// QImage's ARGB32 on a little-endian machine alike).
struct AlphaGrid {
  const uint8_t* alpha = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
};

class PetSilhouette {
 public:
  // The rectangles of `grid` drawn onto `target` (native pixels of the
  // window, origin top left; it may reach past the window) of a window of
  // `window` native pixels. Valid until the next trace.
  const std::vector<QRect>& trace(const AlphaGrid& grid, const QRect& target, const QSize& window);

 private:
  // A run of in pixels on a row: [begin, end) in window columns.
  struct Run {
    int begin = 0;
    int end = 0;
    bool operator==(const Run&) const = default;
  };

  void sampleColumns(const AlphaGrid& grid, const QRect& target, const QRect& clip);
  void traceRow(const uint8_t* row, int left);
  void closeBand(int top, int bottom);

  std::vector<QRect> rectangles_;
  // Per window column of the clip, the byte offset of its texel in a row.
  std::vector<std::ptrdiff_t> columns_;
  std::vector<Run> row_;
  std::vector<Run> band_;
};

}  // namespace presentation

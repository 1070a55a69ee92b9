/*
 * Traces a picture's alpha bytes into rectangles in two stages: a table of the texel each window
 * column reads, then a walk down the rows that gathers runs and writes out a band whenever they
 * change. The buffers are members reused by each call, so the returned reference sees the next
 * trace's result.
 */
#include "presentation/pet_silhouette.h"

#include <algorithm>
#include <utility>

namespace presentation {
namespace {

constexpr uint8_t kHalfOpaque = 128;
constexpr std::ptrdiff_t kPixelBytes = 4;

// The texel of `count` across `span` window pixels that the centre of
// pixel `offset` (from the span's start) falls on.
int nearestTexel(int offset, int count, int span) {
  // Doubling keeps the half-pixel centre in integers: with 4 texels across 2 pixels, offsets 0 and
  // 1 give 4/4 = 1 and 12/4 = 3.
  const auto texel = ((2 * int64_t{offset} + 1) * count) / (2 * int64_t{span});
  return static_cast<int>(std::min<int64_t>(texel, count - 1));
}

}  // namespace

const std::vector<QRect>& PetSilhouette::trace(const AlphaGrid& grid, const QRect& target,
                                               const QSize& window) {
  rectangles_.clear();
  band_.clear();
  const QRect clip = target.intersected(QRect(QPoint(0, 0), window));
  if (grid.alpha == nullptr || grid.width <= 0 || grid.height <= 0 || clip.isEmpty()) {
    return rectangles_;
  }
  // Must come before any traceRow, which takes its width from columns_.
  sampleColumns(grid, target, clip);
  int bandTop = clip.top();
  int sampledRow = -1;
  for (int y = clip.top(); y <= clip.bottom(); ++y) {
    const int texelRow = nearestTexel(y - target.top(), grid.height, target.height());
    // Rows that sample the same texel row have the band's runs already.
    if (texelRow == sampledRow) continue;
    sampledRow = texelRow;
    traceRow(grid.alpha + texelRow * grid.stride, clip.left());
    // Leading transparent rows match the initially empty band, and closing that band adds no
    // rectangles.
    if (row_ == band_) continue;
    closeBand(bandTop, y);
    std::swap(row_, band_);
    bandTop = y;
  }
  // QRect's bottom is inclusive and closeBand's is exclusive, hence the 1.
  closeBand(bandTop, clip.bottom() + 1);
  return rectangles_;
}

void PetSilhouette::sampleColumns(const AlphaGrid& grid, const QRect& target, const QRect& clip) {
  columns_.resize(static_cast<size_t>(clip.width()));
  for (int x = 0; x < clip.width(); ++x) {
    columns_[static_cast<size_t>(x)] =
        nearestTexel(clip.left() + x - target.left(), grid.width, target.width()) * kPixelBytes;
  }
}

void PetSilhouette::traceRow(const uint8_t* row, int left) {
  row_.clear();
  const int width = static_cast<int>(columns_.size());
  int x = 0;
  while (x < width) {
    while (x < width && row[columns_[static_cast<size_t>(x)]] < kHalfOpaque) ++x;
    const int begin = x;
    while (x < width && row[columns_[static_cast<size_t>(x)]] >= kHalfOpaque) ++x;
    // Transparent pixels at the row's end leave x equal to begin, which is no run.
    if (x > begin) row_.push_back({left + begin, left + x});
  }
}

void PetSilhouette::closeBand(int top, int bottom) {
  for (const Run& run : band_) {
    rectangles_.emplace_back(run.begin, top, run.end - run.begin, bottom - top);
  }
}

}  // namespace presentation

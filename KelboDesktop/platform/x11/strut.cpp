/*
 * Turns the raw strut numbers of a dock window into rectangles on the root window, then cuts such
 * rectangles out of a monitor to find its work area. reservedBands makes the bands of one window;
 * workAreaOf takes any list of them, so bands of several windows can be joined first. QRect's
 * right and bottom are the last pixel inside, hence the steps of one throughout.
 */
#include "platform/x11/strut.h"

#include <algorithm>
#include <array>
#include <limits>

namespace platform::x11 {
namespace {

// The order is that of the strut values, left, right, top, bottom, because reservedBands uses the
// position here as the index into them.
constexpr std::array kEdges{Edge::left, Edge::right, Edge::top, Edge::bottom};

// Values above the int range stop at its maximum instead of turning negative.
int clampedInt(uint32_t value) {
  return static_cast<int>(std::min<uint32_t>(value, std::numeric_limits<int>::max()));
}

// The band `thickness` deep along `edge`, over [first, last] of the edge.
QRect bandAlong(Edge edge, int thickness, int first, int last, QSize root) {
  const int span = last - first + 1;
  switch (edge) {
    case Edge::left:
      return {0, first, thickness, span};
    case Edge::right:
      return {root.width() - thickness, first, thickness, span};
    case Edge::top:
      return {first, 0, span, thickness};
    case Edge::bottom:
      return {first, root.height() - thickness, span, thickness};
  }
  return {};
}

}  // namespace

std::vector<ReservedBand> reservedBands(const std::vector<uint32_t>& partialStrut,
                                        const std::vector<uint32_t>& strut, QSize root) {
  // A partial strut of full length wins even when all its values are zero; a shorter one is
  // ignored for the full strut.
  const bool partial = partialStrut.size() >= 12;
  const std::vector<uint32_t>& values = partial ? partialStrut : strut;
  std::vector<ReservedBand> bands;
  if (values.size() < 4) return bands;
  for (size_t i = 0; i < kEdges.size(); ++i) {
    const int thickness = clampedInt(values[i]);
    if (thickness == 0) continue;
    const bool vertical = kEdges[i] == Edge::left || kEdges[i] == Edge::right;
    const int length = vertical ? root.height() : root.width();
    // The full strut covers the whole edge; the partial one a span of it.
    const int first = partial ? clampedInt(values[4 + 2 * i]) : 0;
    // The spans follow the four depths in pairs: for the bottom edge, i is 3, so the span is
    // values 10 and 11.
    const int last = partial ? clampedInt(values[5 + 2 * i]) : length - 1;
    if (last < first) continue;
    bands.push_back({kEdges[i], bandAlong(kEdges[i], thickness, first, last, root)});
  }
  return bands;
}

QRect workAreaOf(const QRect& monitor, const std::vector<ReservedBand>& bands) {
  QRect area = monitor;
  for (const ReservedBand& reserved : bands) {
    const QRect& band = reserved.band;
    if (!band.intersects(monitor)) continue;
    switch (reserved.edge) {
      case Edge::left:
        // The band must end inside the monitor. A top band over rows 0 to 1109 passes over a
        // monitor ending at row 1079, but moves the top of one starting at 1080 to 1110. The
        // maximum keeps the deepest of several bands.
        if (band.right() < monitor.right()) area.setLeft(std::max(area.left(), band.right() + 1));
        break;
      case Edge::right:
        if (band.left() > monitor.left()) area.setRight(std::min(area.right(), band.left() - 1));
        break;
      case Edge::top:
        if (band.bottom() < monitor.bottom()) area.setTop(std::max(area.top(), band.bottom() + 1));
        break;
      case Edge::bottom:
        if (band.top() > monitor.top()) area.setBottom(std::min(area.bottom(), band.top() - 1));
        break;
    }
  }
  // Bands that leave nothing between them reserve more than there is.
  return area.isEmpty() ? monitor : area;
}

}  // namespace platform::x11

// The edges of the screen a dock window (a panel, a bar) reserves for
// itself, as it publishes them in _NET_WM_STRUT_PARTIAL or the older
// _NET_WM_STRUT, and what they leave of a monitor: the work area, where
// the window manager publishes none of its own.
//
// Struts count from the edges of the root window, which spans every
// monitor; a partial strut also says which span of its edge it covers.
// Root-window pixels. Pure functions; any thread.
#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

namespace platform::x11 {

enum class Edge { left, right, top, bottom };

// The band a dock window keeps along one edge of the root window.
struct ReservedBand {
  Edge edge = Edge::bottom;
  QRect band;

  bool operator==(const ReservedBand&) const = default;
};

// The bands of one window: from its partial strut (12 values) when it has
// one, else from its full strut (4 values), which covers whole edges. No
// band for an edge it leaves free.
std::vector<ReservedBand> reservedBands(const std::vector<uint32_t>& partialStrut,
                                        const std::vector<uint32_t>& strut, QSize root);

// `monitor` less the bands that reach into it, each taking the monitor's
// side up to the band's inner edge. A band that would leave nothing of the
// monitor belongs to a monitor beyond it (a bar on the lower of two stacked
// monitors counts from the root's top) and is passed over; bands that
// leave nothing between them leave the whole monitor.
QRect workAreaOf(const QRect& monitor, const std::vector<ReservedBand>& bands);

}  // namespace platform::x11

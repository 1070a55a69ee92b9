/*
 * Checks the strut arithmetic with tables of named cases, without an X server. The first test goes
 * from strut values to bands on the root window, the second from bands to the work area of one
 * monitor. Both use the same layout of two unequal monitors, because struts count from the root's
 * edges and not from a monitor's.
 */
#include "platform/x11/strut.h"

#include <gtest/gtest.h>

#include <array>

namespace platform::x11 {
namespace {

// Two monitors side by side, the right one shorter, as a root of
// 1920 + 1280 by 1080 holds them.
const QSize kRoot(3200, 1080);
const QRect kLeftMonitor(0, 0, 1920, 1080);
// Its last row is 719, so 360 rows of the root lie below it, and a bottom strut has to span them
// before it reaches this monitor.
const QRect kRightMonitor(1920, 0, 1280, 720);

// The spans are start and end pairs for left, right, top and bottom, in that order, which makes
// the 12 values of a partial strut.
std::vector<uint32_t> partial(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom,
                              std::array<uint32_t, 8> spans) {
  std::vector<uint32_t> values{left, right, top, bottom};
  values.insert(values.end(), spans.begin(), spans.end());
  return values;
}

TEST(ReservedBands, ComeFromThePartialStrutElseTheFullOne) {
  struct Case {
    const char* name;
    std::vector<uint32_t> partialStrut;
    std::vector<uint32_t> strut;
    std::vector<ReservedBand> bands;
  };
  // Expected bands are written as x, y, width and height, while spans name their first and last
  // pixel: 100 to 899 is a height of 800. A bottom bar 20 deep starts at 1080 - 20 = 1060, a right
  // dock 64 deep at 3200 - 64 = 3136.
  const Case cases[] = {
      {"a bar at the foot of the left monitor",
       partial(0, 0, 0, 20, {0, 0, 0, 0, 0, 0, 0, 1919}),
       {},
       {{Edge::bottom, {0, 1060, 1920, 20}}}},
      {"a full strut covers its whole edge", {}, {0, 0, 30, 0}, {{Edge::top, {0, 0, 3200, 30}}}},
      {"the partial strut wins over the full one",
       partial(0, 0, 30, 0, {0, 0, 0, 0, 1920, 3199, 0, 0}),
       {0, 0, 30, 0},
       {{Edge::top, {1920, 0, 1280, 30}}}},
      {"side docks on both edges",
       partial(48, 64, 0, 0, {100, 899, 0, 1079, 0, 0, 0, 0}),
       {},
       {{Edge::left, {0, 100, 48, 800}}, {Edge::right, {3136, 0, 64, 1080}}}},
      {"a span that ends before it starts reserves nothing",
       partial(0, 0, 0, 20, {0, 0, 0, 0, 0, 0, 500, 100}),
       {},
       {}},
      {"a strut cut short is no strut", {0, 0, 0, 20, 0, 0}, {0, 0, 0}, {}},
      {"nothing reserved", partial(0, 0, 0, 0, {}), {}, {}},
  };
  for (const Case& c : cases) {
    // Bands are compared in order, and they come out left, right, top, bottom whatever the window.
    EXPECT_EQ(reservedBands(c.partialStrut, c.strut, kRoot), c.bands) << c.name;
  }
}

TEST(WorkAreaOf, TakesFromEachMonitorOnlyTheBandsThatReachIntoIt) {
  struct Case {
    const char* name;
    QRect monitor;
    std::vector<ReservedBand> bands;
    QRect area;
  };
  const ReservedBand footOfLeft{Edge::bottom, {0, 1060, 1920, 20}};
  const ReservedBand topOfRight{Edge::top, {1920, 0, 1280, 30}};
  // A bar at the foot of the shorter right monitor counts from the root's
  // foot: 360 + 24 pixels deep.
  const ReservedBand footOfRight{Edge::bottom, {1920, 696, 1280, 384}};
  // On the right monitor the top bar takes rows 0 to 29 and the foot bar starts at row 696,
  // leaving 696 - 30 = 666 rows; the left monitor's bar does not touch it. In the last case the
  // left dock moves the left side to 1000 and the right dock moves the right side to 919, so the
  // area is empty and the whole monitor comes back.
  const Case cases[] = {
      {"no bands", kLeftMonitor, {}, kLeftMonitor},
      {"a bar at its foot", kLeftMonitor, {footOfLeft}, {0, 0, 1920, 1060}},
      {"a bar on the other monitor", kLeftMonitor, {topOfRight, footOfRight}, kLeftMonitor},
      {"bars at the top and at the foot of a shorter monitor",
       kRightMonitor,
       {footOfLeft, topOfRight, footOfRight},
       {1920, 30, 1280, 666}},
      {"two bars on one edge: the deeper one counts",
       kLeftMonitor,
       {footOfLeft, {Edge::bottom, {0, 1040, 200, 40}}},
       {0, 0, 1920, 1040}},
      {"a dock on each side",
       kLeftMonitor,
       {{Edge::left, {0, 100, 48, 800}}, {Edge::right, {1856, 0, 64, 1080}}},
       {48, 0, 1808, 1080}},
      {"a top bar of the monitor below spans this one: it is not this monitor's",
       {0, 0, 1920, 1080},
       {{Edge::top, {0, 0, 1920, 1110}}},
       {0, 0, 1920, 1080}},
      {"the monitor below loses the same bar's depth",
       {0, 1080, 1920, 1080},
       {{Edge::top, {0, 0, 1920, 1110}}},
       {0, 1110, 1920, 1050}},
      {"docks that leave nothing between them",
       kLeftMonitor,
       {{Edge::left, {0, 0, 1000, 1080}}, {Edge::right, {920, 0, 1000, 1080}}},
       kLeftMonitor},
  };
  for (const Case& c : cases) EXPECT_EQ(workAreaOf(c.monitor, c.bands), c.area) << c.name;
}

}  // namespace
}  // namespace platform::x11

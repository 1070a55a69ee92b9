// Grabs of the screen where translucent windows stand, taken again and
// again, for a flash too short to catch on demand.
//
// BlackBoxGrabs takes them as often as the event loop allows: a window cut
// to its visible pixels (X Shape) shows as a black box when the server
// draws it whole with no compositing manager to blend it. A grab shows a
// window as a black box when more than 2 % of its pixels more than a pixel
// outside the shape it had when the grabs began are black: what stands
// there is the desktop, stale pixels, or what a compositing manager
// paints, never black.
//
//   testing_support::BlackBoxGrabs grabs({&petWindow});
//   ... start a compositing manager, wait until it paints ...
//   EXPECT_EQ(grabs.blackGrabs(), 0) << "of " << grabs.grabs();
//
// ScreenWatch takes them as fast as the server answers, on a thread and a
// connection of its own, so that a grab may fall between any two requests
// of the program's or the window manager's, while a pet's window changes
// size on a plain desktop (the grabbed area's top left pixel shows its
// colour). Each grab is taken with the display held, with where the
// window stands then. A grab is bad when it shows
// - stray black: black pixels with nothing within two pixels but black and
//   the desktop, where a shape reached past the picture (the pet's dark
//   outline lies beside its colours and never counts);
// - the pet cut: its pixels meet the desktop along a straight line longer
//   than the pet's outline ever runs straight (its feet on the ground at
//   the largest size run 43 pixels), as the edge of a picture larger than
//   the window does, or a band of unpainted pixels along the window's
//   edge; or, where the server shapes the window (no compositing manager),
//   any of its pixels lie on the window's outermost ones, which its picture
//   (drawn 2 % of its size inside its window) never reaches. A compositing
//   manager paints a window's new size a moment after the window has it,
//   so its grabs are not held against the window's place.
// A grab the same as the one before is counted, not looked at again.
//
//   testing_support::ScreenWatch watch(area, petWindow, shaped);
//   ... change the pet's size ...
//   const testing_support::ScreenWatch::Tally tally = watch.stop();
//   EXPECT_EQ(tally.cut, 0) << "of " << tally.grabs;
//
// GUI thread only; BlackBoxGrabs grabs while the event loop runs.
#pragma once

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace testing_support {

class BlackBoxGrabs {
 public:
  explicit BlackBoxGrabs(const std::vector<const QWindow*>& windows);

  int grabs() const { return grabs_; }
  // The grabs in which at least one window showed as a black box.
  int blackGrabs() const { return blackGrabs_; }
  // The first such grab, of the area around the windows; null for none.
  const QImage& firstBlack() const { return firstBlack_; }

 private:
  struct Watched {
    // Outside the window's shape, in the grabbed area's pixels.
    QRegion outside;
    int64_t pixels = 0;
  };
  void grab();

  QRect area_;
  std::vector<Watched> watched_;
  QTimer timer_;
  int grabs_ = 0;
  int blackGrabs_ = 0;
  QImage firstBlack_;
};

class ScreenWatch {
 public:
  // Watches `area` (pixels of the screen) and where the X window `window`
  // stands in it; `shaped` when the server shapes the window.
  ScreenWatch(const QRect& area, uint32_t window, bool shaped);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  struct Tally {
    int grabs = 0;
    int black = 0;
    int cut = 0;
    // The first few bad grabs, what made them bad in red.
    std::vector<QImage> badGrabs;
  };
  // Ends the grabs (after one at least).
  Tally stop();
  // The grabs taken so far, from any thread.
  int grabsTaken() const { return taken_; }

 private:
  void watch();
  void look(const QImage& grab, const QRect& window);

  const QRect area_;
  const uint32_t window_;
  const bool shaped_;
  std::atomic<bool> done_{false};
  std::atomic<int> taken_{0};
  Tally tally_;
  std::thread thread_;
};

}  // namespace testing_support

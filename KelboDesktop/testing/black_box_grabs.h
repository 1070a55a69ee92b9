// Grabs of the screen where translucent windows stand, taken as often as
// the event loop allows, for a flash too short to catch on demand: a
// window cut to its visible pixels (X Shape) shows as a black box when the
// server draws it whole with no compositing manager to blend it. A grab
// shows a window as a black box when more than 2 % of its pixels more than
// a pixel outside the shape it had when the grabs began are black: what
// stands there is the desktop, stale pixels, or what a compositing manager
// paints, never black.
//
//   testing_support::BlackBoxGrabs grabs({&petWindow});
//   ... start a compositing manager, wait until it paints ...
//   EXPECT_EQ(grabs.blackGrabs(), 0) << "of " << grabs.grabs();
//
// GUI thread only; grabs are taken while the event loop runs.
#pragma once

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWindow>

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

}  // namespace testing_support

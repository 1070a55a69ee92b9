// An animation clock that moves only when stepped, for pictures of animated
// looks that must not depend on how busy the machine is: the tests' pixel
// probes and the gallery's screenshots.
#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

namespace design {

class SteppedAnimationDriver : public QAnimationDriver {
 public:
  SteppedAnimationDriver() {
    // Lets Qt's animation clock stop after earlier animations (it stops
    // through a queued call): a clock still going adds the wall time since
    // then to the first step, which a busy machine makes long.
    QCoreApplication::sendPostedEvents();
    install();
  }
  ~SteppedAnimationDriver() override { uninstall(); }

  qint64 elapsed() const override { return now_; }
  // Animations started since the last step begin their clocks here (Qt
  // starts its timers through the event loop).
  void step(int milliseconds) {
    for (int hop = 0; hop < 3; ++hop) QCoreApplication::processEvents();
    advance();
    now_ += milliseconds;
    advance();
  }

 private:
  qint64 now_ = 0;
};

}  // namespace design

// The picture side of a movie surface: on each pull it takes the frame the
// playing item's video output holds for the host clock's time, converts it
// for painting on the utility pool (one conversion at a time) and keeps
// the newest picture, then has its widget repainted. A conversion begun
// before the last clear() never reaches the picture. Pictures take their
// buffers from a pool of the feed's own, which clear() lets go.
//
// Owned by the surface widget it paints, as a member; GUI thread only.
#pragma once

#include <QImage>
#include <QObject>

#include <memory>

#include "platform/media/host_clock.h"

class QPainter;
class QWidget;

namespace platform::media {
class PlayerItemVideoOutput;
}

namespace works {

class PictureBufferPool;

class MovieFrameFeed : public QObject {
  Q_OBJECT

 public:
  // Pictures are scaled down to fit `maxSide` × `maxSide`.
  MovieFrameFeed(QWidget& surface, platform::media::HostClock& clock, int maxSide);
  ~MovieFrameFeed() override;

  // Pictures are converted just large enough to cover `box` (device
  // pixels, still at most `maxSide`); an empty box: to fit `maxSide`.
  void setCoverBox(QSize box) { coverBox_ = box; }

  // Starts converting the output's current frame unless a conversion is
  // under way or the output holds no frame for now.
  void pull(platform::media::PlayerItemVideoOutput& output);
  // Lets the next pull start a conversion even while one is under way
  // (after a seek, so the new position shows at once).
  void stopWaiting() { converting_ = false; }
  // A conversion is under way: a pull now takes nothing.
  bool converting() const { return converting_; }
  // No picture, and no conversion under way will show.
  void clear();

  bool hasPicture() const { return !picture_.isNull(); }
  // Paints the picture scaled to `mode` in `box`'s centre, clipped to it.
  void paint(QPainter& painter, const QRect& box, Qt::AspectRatioMode mode) const;

 private:
  void show(QImage picture, quint64 ticket);

  QWidget& surface_;
  platform::media::HostClock& clock_;
  const int maxSide_;
  QSize coverBox_;
  quint64 ticket_ = 0;
  bool converting_ = false;
  QImage picture_;
  // Shared with the conversion under way.
  std::shared_ptr<PictureBufferPool> buffers_;
};

}  // namespace works

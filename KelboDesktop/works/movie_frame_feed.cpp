/*
 * Carries a video frame to a pool thread and back as a picture. pull() copies the frame, a pool
 * job converts it, and a queued call hands the result to show(), which stores it and requests a
 * repaint. The ticket ties each job to the state it began in.
 */
#include "works/movie_frame_feed.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "platform/async-core/utility_pool.h"
#include "platform/media/player_item_video_output.h"
#include "works/video_frame_image.h"

namespace works {

MovieFrameFeed::MovieFrameFeed(QWidget& surface, platform::media::HostClock& clock, int maxSide)
    : surface_(surface), clock_(clock), maxSide_(maxSide) {}

MovieFrameFeed::~MovieFrameFeed() = default;

void MovieFrameFeed::pull(platform::media::PlayerItemVideoOutput& output) {
  if (converting_) return;
  const double itemTime = output.itemTime(clock_.now());
  platform::media::VideoFramePtr frame = output.copyFrame(itemTime);
  if (!frame) return;
  converting_ = true;
  const QPointer<MovieFrameFeed> self(this);
  const quint64 ticket = ticket_;
  int maxSide = maxSide_;
  if (!coverBox_.isEmpty()) {
    const QSize cover =
        QSize(frame->width(), frame->height()).scaled(coverBox_, Qt::KeepAspectRatioByExpanding);
    // A 1920×1080 frame covering a 300×300 box becomes 533×300, so the limit drops to 533 if
    // maxSide_ is larger.
    maxSide = std::min(maxSide, std::max(cover.width(), cover.height()));
  }
  if (!buffers_) buffers_ = std::make_shared<PictureBufferPool>();
  // The job holds its own share of the buffers, so clear() may drop the feed's share meanwhile.
  platform::async::utilityPool().async(
      [self, frame = std::move(frame), ticket, maxSide, buffers = buffers_] {
        QImage picture = videoFrameImage(*frame, maxSide, buffers.get());
        QMetaObject::invokeMethod(
            self, [self, picture = std::move(picture), ticket] { self->show(picture, ticket); },
            Qt::QueuedConnection);
      });
}

void MovieFrameFeed::clear() {
  ++ticket_;
  converting_ = false;
  picture_ = QImage();
  buffers_.reset();
}

void MovieFrameFeed::show(QImage picture, quint64 ticket) {
  // A stale result must leave converting_ alone, since a newer job may have set it.
  if (ticket != ticket_) return;
  // Freed even when the conversion failed; the previous picture then stays.
  converting_ = false;
  if (picture.isNull()) return;
  picture_ = std::move(picture);
  surface_.update();
}

void MovieFrameFeed::paint(QPainter& painter, const QRect& box, Qt::AspectRatioMode mode) const {
  if (picture_.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipRect(box);
  QRectF target(QPointF(), QSizeF(picture_.size()).scaled(QSizeF(box.size()), mode));
  target.moveCenter(QRectF(box).center());
  painter.drawImage(target, picture_);
  painter.restore();
}

}  // namespace works

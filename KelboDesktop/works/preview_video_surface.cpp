#include "works/preview_video_surface.h"

#include <QPainter>
#include <QPointer>

#include "platform/async/utility_pool.h"
#include "platform/media/player_item.h"
#include "platform/media/player_item_notifications.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"
#include "platform/network/tls_configuration.h"
#include "platform/system-events/system_events.h"
#include "works/video_frame_image.h"
#include "works/work_movie_visibility.h"

namespace works {

using platform::media::PlayerItem;
using platform::media::PlayerItemNotifications;
using platform::media::PlayerItemVideoOutput;
using platform::media::QueuePlayer;

namespace {
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
}  // namespace

struct PreviewVideoSurface::Queued {
  std::shared_ptr<PlayerItem> item;
  std::shared_ptr<PlayerItemVideoOutput> output;
};

PreviewVideoSurface::PreviewVideoSurface(QWidget* parent, platform::media::HostClock& clock,
                                         platform::system_events::SystemEvents* events,
                                         std::optional<QSslConfiguration> tls)
    : QWidget(parent),
      visibility_(new WorkMovieVisibility(
          *this, events ? *events : platform::system_events::SystemEvents::shared())),
      tls_(tls ? *tls : platform::network::defaultTLSConfiguration()),
      clock_(clock) {
  // Clicks and hovering reach the widgets below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  frameTimer_.setInterval(kFrameInterval);
  connect(&frameTimer_, &QTimer::timeout, this, &PreviewVideoSurface::pullFrame);
  connect(visibility_, &WorkMovieVisibility::changed, this, &PreviewVideoSurface::reconcile);
  connect(&PlayerItemNotifications::shared(), &PlayerItemNotifications::playedToEnd, this,
          &PreviewVideoSurface::onItemEnded);
}

PreviewVideoSurface::~PreviewVideoSurface() {
  visibility_->stopWatching();
  releasePlayer();
}

void PreviewVideoSurface::configure(std::optional<QUrl> url, bool active) {
  if (url != source_) {
    releasePlayer();
    source_ = std::move(url);
  }
  requested_ = active;
  reconcile();
}

void PreviewVideoSurface::shutdown() {
  requested_ = false;
  source_.reset();
  releasePlayer();
  visibility_->stopWatching();
}

void PreviewVideoSurface::setSystemSleeping(bool sleeping) {
  visibility_->setSystemSleeping(sleeping);
}

void PreviewVideoSurface::setDisplaysSleeping(bool sleeping) {
  visibility_->setDisplaysSleeping(sleeping);
}

bool PreviewVideoSurface::playbackAllowed() const {
  return requested_ && source_ && visibility_->canBeSeen();
}

void PreviewVideoSurface::reconcile() {
  if (!playbackAllowed()) return releasePlayer();
  if (!player_) build();
}

void PreviewVideoSurface::build() {
  // Muted, and the movie's own sound track is never played.
  player_ = std::make_unique<QueuePlayer>(nullptr, clock_);
  player_->setMuted(true);
  // The current item and a copy already decoding, so the loop shows no gap.
  enqueueCopy();
  enqueueCopy();
  player_->play();
  frameTimer_.start();
}

void PreviewVideoSurface::enqueueCopy() {
  platform::media::MediaComposition composition;
  PlayerItem::Options options;
  if (source_->isLocalFile()) {
    composition.videoPath = source_->toLocalFile().toStdString();
  } else {
    options.network = platform::media::NetworkSource{*source_, tls_};
  }
  Queued queued{std::make_shared<PlayerItem>(composition, options),
                std::make_shared<PlayerItemVideoOutput>()};
  queued.item->addOutput(queued.output);
  player_->insert(queued.item);
  queued_.push_back(std::move(queued));
}

void PreviewVideoSurface::onItemEnded(PlayerItem* item) {
  if (!player_ || queued_.empty() || queued_.front().item.get() != item) return;
  queued_.erase(queued_.begin());
  enqueueCopy();
}

void PreviewVideoSurface::releasePlayer() {
  ++generation_;
  frameTimer_.stop();
  if (player_) {
    player_->pause();
    player_->removeAllItems();
  }
  player_.reset();
  queued_.clear();
  converting_ = false;
  image_ = QImage();
  setReady(false);
  update();
}

void PreviewVideoSurface::pullFrame() {
  if (!player_ || queued_.empty() || converting_) return;
  PlayerItemVideoOutput& output = *queued_.front().output;
  const double itemTime = output.itemTime(clock_.now());
  platform::media::VideoFramePtr frame = output.copyFrame(itemTime);
  if (!frame) return;
  converting_ = true;
  const QPointer<PreviewVideoSurface> self(this);
  const quint64 ticket = generation_;
  platform::async::utilityPool().async([self, frame = std::move(frame), ticket] {
    QImage image = videoFrameImage(*frame, kMaxSide);
    QMetaObject::invokeMethod(
        self, [self, image = std::move(image), ticket] { self->showImage(image, ticket); },
        Qt::QueuedConnection);
  });
}

void PreviewVideoSurface::showImage(QImage image, quint64 ticket) {
  if (ticket != generation_ || !player_) return;
  converting_ = false;
  if (image.isNull()) return;
  image_ = std::move(image);
  update();
}

void PreviewVideoSurface::setReady(bool ready) {
  if (ready == readyForDisplay_) return;
  readyForDisplay_ = ready;
  emit readyForDisplayChanged(ready);
}

void PreviewVideoSurface::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipRect(rect());
  QRectF box(QPointF(),
             QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding));
  box.moveCenter(QRectF(rect()).center());
  painter.drawImage(box, image_);
  painter.end();
  setReady(true);
}

}  // namespace works

#include "works/preview_video_surface.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include "platform/async/utility_pool.h"
#include "platform/media/player_item.h"
#include "platform/media/player_item_notifications.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"
#include "works/video_frame_image.h"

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

PreviewVideoSurface::PreviewVideoSurface(QWidget* parent, platform::media::HostClock& clock)
    : QWidget(parent), clock_(clock) {
  // Clicks and hovering reach the widgets below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  frameTimer_.setInterval(kFrameInterval);
  connect(&frameTimer_, &QTimer::timeout, this, &PreviewVideoSurface::pullFrame);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &PreviewVideoSurface::reconcile);
  connect(&PlayerItemNotifications::shared(), &PlayerItemNotifications::playedToEnd, this,
          &PreviewVideoSurface::onItemEnded);
  watchWindow();
}

PreviewVideoSurface::~PreviewVideoSurface() { releasePlayer(); }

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
}

void PreviewVideoSurface::setSystemSleeping(bool sleeping) {
  sleeping_ = sleeping;
  reconcile();
}

void PreviewVideoSurface::setDisplaysSleeping(bool sleeping) {
  displaysSleeping_ = sleeping;
  reconcile();
}

bool PreviewVideoSurface::playbackAllowed() const {
  if (!requested_ || sleeping_ || displaysSleeping_ || !source_) return false;
  if (QGuiApplication::applicationState() == Qt::ApplicationHidden) return false;
  const QWidget* host = window();
  const QWindow* handle = host->windowHandle();
  return isVisible() && host->isActiveWindow() && !(host->windowState() & Qt::WindowMinimized) &&
         handle && handle->isExposed();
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
  composition.videoPath = source_->toLocalFile().toStdString();
  Queued queued{std::make_shared<PlayerItem>(composition),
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

bool PreviewVideoSurface::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::ParentChange:
      watchWindow();
      reconcile();
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ActivationChange:
      reconcile();
      break;
    default:
      break;
  }
  return handled;
}

bool PreviewVideoSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    switch (event->type()) {
      case QEvent::WindowStateChange:
      case QEvent::Expose:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        // After the window has taken the change in.
        QMetaObject::invokeMethod(this, &PreviewVideoSurface::reconcile, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PreviewVideoSurface::watchWindow() {
  QWidget* host = window();
  if (host == watchedWindow_) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = host;
  watchedWindow_->installEventFilter(this);
}

}  // namespace works

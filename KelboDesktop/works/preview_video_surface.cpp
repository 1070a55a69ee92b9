#include "works/preview_video_surface.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "platform/media/audio_output.h"
#include "platform/media/movie_range_cache.h"
#include "platform/media/open_movie_shelf.h"
#include "platform/media/player_item.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"
#include "platform/network/tls_configuration.h"
#include "platform/system-events/system_events.h"
#include "works/work_movie_visibility.h"

namespace works {

using platform::media::PlayerItem;
using platform::media::QueuePlayer;

namespace {
// How soon the picture is looked at again when the next frame's time is not
// known (none is decoded ahead) or a conversion held the due one back.
constexpr auto kFrameRetry = std::chrono::milliseconds(16);
// The longest wait for a frame due later.
constexpr auto kLongestFrameWait = std::chrono::milliseconds(100);
// A movie that failed to play is tried again after the first wait, then
// after twice as long each time it fails again, up to this.
constexpr auto kLongestRetry = std::chrono::seconds(60);
}  // namespace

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
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, &PreviewVideoSurface::pullFrame);
  retryTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &PreviewVideoSurface::reconcile);
  connect(visibility_, &WorkMovieVisibility::changed, this, &PreviewVideoSurface::reconcile);
}

PreviewVideoSurface::~PreviewVideoSurface() {
  visibility_->stopWatching();
  releasePlayer();
}

void PreviewVideoSurface::configure(std::optional<QUrl> url, bool active) {
  if (url != source_) {
    releasePlayer();
    source_ = std::move(url);
    retryDelay_ = kFirstRetry;
  }
  // Asked again, a movie waiting to be tried again is tried at once.
  retryTimer_.stop();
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
  if (!player_ && !retryTimer_.isActive()) build();
}

void PreviewVideoSurface::build() {
  // Silent: the movie's own sound track is never played, and no sound
  // stream is opened for the silence.
  player_ =
      std::make_unique<QueuePlayer>(std::make_shared<platform::media::NoAudioOutput>(), clock_);
  // Every loop plays the movie again: the copy that finished decoding
  // leaves it open for the next, and its bytes are read once and kept.
  shelf_ = std::make_shared<platform::media::OpenMovieShelf>();
  if (!source_->isLocalFile()) ranges_ = std::make_shared<platform::media::MovieRangeCache>();
  // The current item and a copy already decoding, so the loop shows no gap.
  // Its own items' ends, told while the item lives: the program-wide
  // notices name an item by its address, which a later item may reuse.
  connect(player_.get(), &QueuePlayer::itemEnded, this, &PreviewVideoSurface::onItemEnded);
  enqueueCopy();
  enqueueCopy();
  player_->play();
  frameTimer_.start(kFrameRetry);
}

void PreviewVideoSurface::enqueueCopy() {
  platform::media::MediaComposition composition;
  PlayerItem::Options options;
  options.shelf = shelf_;
  if (source_->isLocalFile()) {
    composition.videoPath = source_->toLocalFile().toStdString();
  } else {
    options.network = platform::media::NetworkSource{*source_, tls_};
    options.network->cache = ranges_;
  }
  queued_.push_back(makeQueuedMovieItem(std::move(composition), std::move(options)));
  player_->insert(queued_.back().item);
}

void PreviewVideoSurface::onItemEnded(PlayerItem* item, bool failed) {
  if (!player_ || queued_.empty() || queued_.front().item.get() != item) return;
  if (!failed) {
    queued_.erase(queued_.begin());
    enqueueCopy();
    return;
  }
  // On the next turn, for the item itself: it may fail while the player is
  // being built.
  QTimer::singleShot(0, this, [this, failedItem = std::weak_ptr(queued_.front().item)] {
    const auto stillQueued = failedItem.lock();
    if (stillQueued && !queued_.empty() && queued_.front().item == stillQueued) onItemFailed();
  });
}

// A failed movie (an address that did not answer, a file that did not
// decode) would leave the surface empty for good: it is tried again later.
void PreviewVideoSurface::onItemFailed() {
  releasePlayer();
  retryTimer_.start(retryDelay_);
  retryDelay_ = std::min<std::chrono::milliseconds>(retryDelay_ * 2, kLongestRetry);
}

void PreviewVideoSurface::releasePlayer() {
  frameTimer_.stop();
  if (player_) {
    player_->pause();
    player_->removeAllItems();
  }
  player_.reset();
  queued_.clear();
  shelf_.reset();
  ranges_.reset();
  frames_.clear();
  setReady(false);
  update();
}

void PreviewVideoSurface::pullFrame() {
  if (!player_ || queued_.empty()) return;
  platform::media::PlayerItemVideoOutput& output = *queued_.front().output;
  const bool held = frames_.converting();
  frames_.pull(output);
  frameTimer_.start(held ? kFrameRetry : untilNextFrame(output));
}

// The picture is looked at when the movie's next frame is due, not at a
// rate of its own.
std::chrono::milliseconds PreviewVideoSurface::untilNextFrame(
    const platform::media::PlayerItemVideoOutput& output) const {
  const std::optional<double> next = output.nextFrameTime();
  if (!next) return kFrameRetry;
  const double ahead = *next - output.itemTime(clock_.now());
  const std::chrono::milliseconds wait(static_cast<int64_t>(std::ceil(ahead * 1000)));
  return std::clamp(wait, std::chrono::milliseconds(1), kLongestFrameWait);
}

void PreviewVideoSurface::setReady(bool ready) {
  if (ready == readyForDisplay_) return;
  readyForDisplay_ = ready;
  if (ready) retryDelay_ = kFirstRetry;
  // A shown picture covers the surface: a new frame repaints only it, not
  // the host's drawing below.
  setAttribute(Qt::WA_OpaquePaintEvent, ready);
  emit readyForDisplayChanged(ready);
}

void PreviewVideoSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Pictures are made at the size they are shown, not the movie's.
  frames_.setCoverBox(size() * devicePixelRatioF());
}

void PreviewVideoSurface::paintEvent(QPaintEvent*) {
  if (!frames_.hasPicture()) return;
  QPainter painter(this);
  frames_.paint(painter, rect(), Qt::KeepAspectRatioByExpanding);
  painter.end();
  setReady(true);
}

}  // namespace works

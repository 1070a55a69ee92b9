/*
 * Plays one movie from an https address, with a player that exists only while the widget can be
 * seen. configure() and the visibility signal both lead to reconcile(), which builds or releases
 * the player; release() keeps the position, so the next build resumes there. queued_ mirrors the
 * player's queue, with the item on show at its front, and the two must change together.
 * generation_ goes up with each release, and queued callbacks carry the value they were made
 * under, so late ones are dropped. The host hears of phases and sound through the callbacks given
 * to configure().
 */
#include "works/work_movie_surface.h"

#include <QAccessible>
#include <QPainter>

#include <cmath>

#include "platform/media/player_item.h"
#include "platform/media/player_item_notifications.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"
#include "platform/network/tls_configuration.h"
#include "platform/system-events/system_events.h"
#include "works/work_movie_controls.h"
#include "works/work_movie_visibility.h"

namespace works {

using platform::media::PlayerItem;
using platform::media::PlayerItemNotifications;
using platform::media::QueuePlayer;

namespace {

constexpr auto kMovieFrameInterval = std::chrono::milliseconds(16);
// A movie's picture a little ahead of the screen, and its sound with it.
constexpr size_t kQueuedFrames = 8;

// One probe for the whole program, shared by all surfaces; while it is empty, Qt's own
// accessibility state decides.
std::function<bool()>& screenReaderProbe() {
  static std::function<bool()> probe;
  return probe;
}

bool screenReaderActive() {
  const auto& probe = screenReaderProbe();
  return probe ? probe() : QAccessible::isActive();
}

}  // namespace

WorkMovieSurface::WorkMovieSurface(QWidget* parent, Environment environment)
    : QWidget(parent),
      visibility_(new WorkMovieVisibility(
          *this, environment.events ? *environment.events
                                    : platform::system_events::SystemEvents::shared())),
      controls_(new WorkMovieControls(this)),
      tls_(environment.tls ? *environment.tls : platform::network::defaultTLSConfiguration()),
      clock_(environment.clock ? *environment.clock
                               : platform::media::MonotonicHostClock::shared()) {
  // With tracking on, moves without a pressed button also arrive, and those reveal the controls.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt then does not clear the background first, so paintEvent() has to cover the whole rectangle,
  // which its black fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  controls_->hide();
  frameTimer_.setInterval(kMovieFrameInterval);
  connect(&frameTimer_, &QTimer::timeout, this, &WorkMovieSurface::pullFrame);
  connect(visibility_, &WorkMovieVisibility::changed, this, &WorkMovieSurface::reconcile);
  connect(&PlayerItemNotifications::shared(), &PlayerItemNotifications::playedToEnd, this,
          &WorkMovieSurface::onItemEnded);
  connect(controls_, &WorkMovieControls::playPauseClicked, this, &WorkMovieSurface::togglePlaying);
  connect(controls_, &WorkMovieControls::muteClicked, this, &WorkMovieSurface::toggleMuted);
  connect(controls_, &WorkMovieControls::volumeRequested, this, &WorkMovieSurface::setVolume);
  connect(controls_, &WorkMovieControls::seekRequested, this, &WorkMovieSurface::seek);
}

// Does not go through release(), which would call sound_ and queue another phase report for the
// host.
WorkMovieSurface::~WorkMovieSurface() {
  visibility_->stopWatching();
  disconnect(&PlayerItemNotifications::shared(), nullptr, this, nullptr);
  // Nothing reaches the host from here on.
  ++generation_;
  for (const auto& observation : observations_) disconnect(observation);
  if (player_) player_->pause();
}

// Gives the address only if it is https, has a host and carries no user name or password. The
// scheme has to be in small letters.
std::optional<QUrl> WorkMovieSurface::acceptedAddress(const QString& source) {
  // The scheme is compared as written: QUrl lowercases it.
  if (!source.startsWith(QLatin1String("https:"))) return std::nullopt;
  const QUrl url(source, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userName().isEmpty() ||
      !url.password().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

void WorkMovieSurface::setScreenReaderProbeForTesting(std::function<bool()> probe) {
  screenReaderProbe() = std::move(probe);
}

void WorkMovieSurface::configure(const QString& source, WorkMoviePresentation presentation,
                                 SoundActivity sound, PhaseChanged phase) {
  const std::optional<QUrl> accepted = acceptedAddress(source);
  // An empty callback is replaced by one that does nothing, so the rest of the class can call both
  // without a test. They are renewed on each call, even when the movie stays the same.
  sound_ = sound ? std::move(sound) : [](bool) {};
  phase_ = phase ? std::move(phase) : [](WorkMoviePhase) {};
  // The same address and style leave a running player alone. On a change release() has to come
  // first: it stores the old movie's time in position_, which is then set back to 0 for the new
  // one.
  if (accepted != url_ || presentation != style_) {
    release();
    position_ = 0;
    url_ = accepted;
    style_ = presentation;
    controlsRevealed_ = false;
    controls_->hide();
    setFocusPolicy(style_ == WorkMoviePresentation::post ? Qt::StrongFocus : Qt::NoFocus);
  }
  // A screen reader's user may never move the mouse over the movie, so the controls do not wait
  // for it.
  if (screenReaderActive()) revealControls();
  // Read after any release() above, so the report carries the current generation. It is queued,
  // and the phase callback does not run inside the host's own call.
  if (!url_) return reportPhase(WorkMoviePhase::failed, generation_);
  reconcile();
}

void WorkMovieSurface::shutdown() {
  // Cleared first, so that a later reconcile() can only release and not build again.
  url_.reset();
  release();
  visibility_->stopWatching();
  disconnect(&PlayerItemNotifications::shared(), nullptr, this, nullptr);
}

// Can be called repeatedly: with a player in place nothing is built, and without one release()
// returns at once.
void WorkMovieSurface::reconcile() {
  if (!url_ || !visibility_->canBeSeen()) return release();
  if (!player_) build();
}

void WorkMovieSurface::build() {
  // The device opens when the first sound is written; the player starts
  // muted, so a movie is heard only once the viewer unmutes it.
  player_ = std::make_unique<QueuePlayer>(nullptr, clock_);
  player_->setMuted(true);
  reportPhase(WorkMoviePhase::preparing, generation_);
  const quint64 ticket = generation_;
  const auto soundChanged = [this, ticket] {
    if (ticket == generation_ && player_) sound_(audible());
  };
  // Assigned as a whole before the first enqueue(), because observe() appends to this list. The
  // callbacks to the host are queued and check the ticket when they run; the controls are updated
  // directly.
  observations_ = {
      connect(
          this, &WorkMovieSurface::readyForDisplayChanged, this,
          [this, ticket] {
            // A picture may already be on show when its item fails; the phase must not then turn
            // from failed to ready.
            const bool failed =
                !queued_.empty() && queued_.front().item->status() == PlayerItem::Status::failed;
            if (ticket != generation_ || !readyForDisplay_ || failed) return;
            if (lastPhase_ == WorkMoviePhase::ready) return;
            lastPhase_ = WorkMoviePhase::ready;
            phase_(WorkMoviePhase::ready);
          },
          Qt::QueuedConnection),
      connect(player_.get(), &QueuePlayer::mutedChanged, this, soundChanged, Qt::QueuedConnection),
      connect(player_.get(), &QueuePlayer::rateChanged, this, soundChanged, Qt::QueuedConnection),
      connect(player_.get(), &QueuePlayer::volumeChanged, this, soundChanged, Qt::QueuedConnection),
      connect(player_.get(), &QueuePlayer::mutedChanged, controls_, &WorkMovieControls::setMuted),
      connect(player_.get(), &QueuePlayer::volumeChanged, controls_, &WorkMovieControls::setVolume),
      connect(player_.get(), &QueuePlayer::rateChanged, controls_,
              [this](double rate) { controls_->setPlaying(rate > 0); }),
  };
  // The resumed item starts where the last player stood; an artwork movie
  // has a copy from its start decoding behind it, so the loop shows no gap.
  enqueue(position_);
  if (style_ == WorkMoviePresentation::artwork) enqueue(0);
  player_->play();
  syncControls();
  frameTimer_.start();
}

void WorkMovieSurface::enqueue(double start) {
  PlayerItem::Options options;
  options.start = start;
  // An artwork movie stays muted (it has no controls): its sound is never
  // decoded.
  options.ownSound = style_ == WorkMoviePresentation::post;
  options.queueCapacity = kQueuedFrames;
  // Needs an accepted address. reconcile() builds only with one, and seek() needs a player, which
  // is released before the address changes.
  options.network = platform::media::NetworkSource{*url_, tls_};
  queued_.push_back(makeQueuedMovieItem({}, std::move(options)));
  // Observed before it is inserted, so that a status change set off by the insertion is not
  // missed.
  observe(queued_.back().item);
  player_->insert(queued_.back().item);
}

void WorkMovieSurface::observe(const std::shared_ptr<PlayerItem>& item) {
  const quint64 ticket = generation_;
  const auto report = [this, ticket](PlayerItem::Status status) {
    if (status != PlayerItem::Status::failed || ticket != generation_) return;
    if (lastPhase_ != WorkMoviePhase::failed) {
      lastPhase_ = WorkMoviePhase::failed;
      phase_(WorkMoviePhase::failed);
    }
    sound_(false);
  };
  observations_.push_back(
      connect(item.get(), &PlayerItem::statusChanged, this, report, Qt::QueuedConnection));
  // An item that has already failed will not signal it again, so the report is posted by hand.
  // Should both arrive, lastPhase_ keeps the host from hearing of the failure twice.
  if (item->status() == PlayerItem::Status::failed) {
    QMetaObject::invokeMethod(
        this, [report] { report(PlayerItem::Status::failed); }, Qt::QueuedConnection);
  }
}

void WorkMovieSurface::onItemEnded(PlayerItem* item) {
  // The notifications are shared by the whole program, so the ends of other surfaces' items arrive
  // here too; only the item at the front counts.
  if (!player_ || queued_.empty() || queued_.front().item.get() != item) return;
  if (style_ == WorkMoviePresentation::artwork) {
    // The copy behind becomes the front and a fresh one is queued after it: A, B turns into B, C,
    // and the next round is decoding before it is needed.
    queued_.erase(queued_.begin());
    enqueue(0);
    return;
  }
  // A post's movie stays on its last frame.
  ended_ = true;
  player_->pause();
  sound_(false);
}

void WorkMovieSurface::release() {
  if (!player_) return;
  // Moved on first, so that reports still queued for the old player find their ticket out of date.
  ++generation_;
  for (const auto& observation : observations_) disconnect(observation);
  observations_.clear();
  // Has to be read before queued_ is emptied and ended_ is reset, since currentTime() works from
  // both.
  position_ = currentTime();
  frameTimer_.stop();
  player_->pause();
  player_->removeAllItems();
  player_.reset();
  queued_.clear();
  ended_ = false;
  frames_.clear();
  setReady(false);
  update();
  sound_(false);
  // Sent under the new generation, so the increase above does not drop it; a further release
  // would.
  reportPhase(WorkMoviePhase::preparing, generation_);
}

void WorkMovieSurface::reportPhase(WorkMoviePhase value, quint64 ticket) {
  QMetaObject::invokeMethod(
      this,
      [this, value, ticket] {
        // Checked when the call runs and not when it is queued, so a report overtaken by a
        // release, or one that repeats the last phase, stays silent.
        if (ticket != generation_ || lastPhase_ == value) return;
        lastPhase_ = value;
        phase_(value);
      },
      Qt::QueuedConnection);
}

void WorkMovieSurface::revealControls() {
  // Artwork gets no controls. Once shown they stay until configure() is given another movie or
  // style, which hides them and lets them be revealed again.
  if (style_ != WorkMoviePresentation::post || !url_ || controlsRevealed_) return;
  controlsRevealed_ = true;
  controls_->setGeometry(0, height() - WorkMovieControls::kHeight, width(),
                         WorkMovieControls::kHeight);
  controls_->show();
  controls_->raise();
}

bool WorkMovieSurface::audible() const {
  // A paused movie counts as silent, and so does an unmuted one at volume 0.
  return player_ && !player_->isMuted() && player_->volume() > 0 && player_->rate() > 0;
}

void WorkMovieSurface::togglePlaying() {
  if (!player_) return;
  if (player_->isPlaying()) return player_->pause();
  // Play at the end starts over.
  if (ended_) seek(0);
  player_->play();
}

// A viewer who moves the volume means to hear it, or at nothing not to:
// the mute follows the bar, as a movie player's does.
void WorkMovieSurface::setVolume(float volume) {
  if (!player_) return;
  player_->setVolume(volume);
  player_->setMuted(volume <= 0);
}

// Sound back at a volume of nothing would be silence that shows as sound.
void WorkMovieSurface::toggleMuted() {
  if (!player_) return;
  if (player_->isMuted() && player_->volume() <= 0) player_->setVolume(1);
  player_->setMuted(!player_->isMuted());
}

double WorkMovieSurface::currentTime() const {
  if (!player_ || queued_.empty()) return position_;
  const QueuedMovieItem& current = queued_.front();
  if (ended_) {
    const double duration = current.item->duration();
    // Duration and output time count from the item's own start: an item begun at 30 that lasts 45
    // seconds ends at 75, and after 12 seconds it stands at 42.
    return current.item->options().start + (std::isfinite(duration) ? duration : 0);
  }
  return current.item->options().start + current.output->itemTime(clock_.now());
}

void WorkMovieSurface::seek(double seconds) {
  if (!player_ || style_ != WorkMoviePresentation::post) return;
  // A seek does not move within the item but replaces the queue with a new item that starts at the
  // asked time. The end mark goes too, or currentTime() would report the new item's end.
  ended_ = false;
  player_->removeAllItems();
  queued_.clear();
  enqueue(std::max(seconds, 0.0));
  frames_.stopWaiting();
}

void WorkMovieSurface::pullFrame() {
  if (controlsRevealed_) syncControls();
  if (player_ && !queued_.empty()) frames_.pull(*queued_.front().output);
}

void WorkMovieSurface::syncControls() {
  if (!player_) return;
  // The start is added back, so the length shown stays that of the whole movie after a seek or a
  // resume. A length that is not finite stays so in the sum, and setTimes() shows it as 0.
  const double duration =
      queued_.empty() ? 0
                      : queued_.front().item->options().start + queued_.front().item->duration();
  controls_->setTimes(currentTime(), duration);
  controls_->setPlaying(player_->isPlaying());
  controls_->setMuted(player_->isMuted());
  controls_->setVolume(player_->volume());
}

void WorkMovieSurface::setReady(bool ready) {
  if (ready == readyForDisplay_) return;
  readyForDisplay_ = ready;
  emit readyForDisplayChanged(ready);
}

void WorkMovieSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!frames_.hasPicture()) return;
  frames_.paint(painter, rect(), Qt::KeepAspectRatio);
  // Ended before setReady(), whose signal can run other code inside this call. Ready thus means
  // that a picture has been painted, not merely decoded.
  painter.end();
  setReady(true);
}

void WorkMovieSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Done for hidden controls as well, so the bar keeps to the bottom edge at each new size.
  controls_->setGeometry(0, height() - WorkMovieControls::kHeight, width(),
                         WorkMovieControls::kHeight);
}

void WorkMovieSurface::enterEvent(QEnterEvent* event) {
  revealControls();
  QWidget::enterEvent(event);
}

void WorkMovieSurface::mouseMoveEvent(QMouseEvent* event) {
  revealControls();
  QWidget::mouseMoveEvent(event);
}

void WorkMovieSurface::focusInEvent(QFocusEvent* event) {
  revealControls();
  QWidget::focusInEvent(event);
}

}  // namespace works

#include "platform/media/queue_player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/player_item_notifications.h"
#include "platform/media/qt_audio_output.h"

namespace platform::media {

namespace {

constexpr int kTickMilliseconds = 10;
// The longest wait for a silent item's next frame.
constexpr int kLongestTick = 100;
// A device whose position stands still this long while the player feeds it
// no longer paces the timeline.
constexpr double kDeviceStallSeconds = 0.25;
// The most sound written in one go, in sample frames.
constexpr int64_t kChunkFrames = 4800;
// How often a player without a device tries to open one again.
constexpr double kReopenSeconds = 1.0;
// How long an open device stays open once no queued item has sound: past
// what it buffered, and over the short silent clips between sounds.
constexpr double kDeviceLingerSeconds = 1.0;
// How long before the current item's end the next one decodes its first
// frames ahead: a few frames' time, so that the change never waits for a
// decoder woken only when its clip starts.
constexpr double kNextItemLead = 0.25;
// Timeline sums drift by rounding; an item whose end is nearer than this has
// ended.
constexpr double kTimeEpsilon = 1e-6;

int64_t toFrames(double seconds, int rate) {
  if (!std::isfinite(seconds)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::llround(seconds * rate));
}

}  // namespace

QueuePlayer::QueuePlayer(std::shared_ptr<AudioOutput> output, HostClock& clock,
                         const TickPacerFactory& pacer, QObject* parent)
    : QObject(parent),
      output_(output ? std::move(output) : std::make_shared<QtAudioOutput>()),
      clock_(clock) {
  auto tick = [this] { this->tick(); };
  pacer_ = pacer ? pacer(tick) : std::make_unique<TimerTickPacer>(tick);
}

QueuePlayer::~QueuePlayer() {
  for (const auto& item : queue_) item->setPlayer(nullptr);
  output_->stop();
}

std::vector<std::shared_ptr<PlayerItem>> QueuePlayer::items() const {
  return {queue_.begin(), queue_.end()};
}

bool QueuePlayer::canInsert(const PlayerItem& item) const {
  return status_ != Status::failed && item.player() == nullptr &&
         item.status() != PlayerItem::Status::failed;
}

void QueuePlayer::insert(std::shared_ptr<PlayerItem> item) {
  if (!item || !canInsert(*item)) return;
  if (!item->startDecoding(output_->format())) {
    fail("Unable to start decoding");
    return;
  }
  item->setPlayer(this);
  queue_.push_back(std::move(item));
  if (queue_.size() == 1) startCurrent();
}

void QueuePlayer::remove(const PlayerItem* item) {
  const auto found = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const auto& queued) { return queued.get() == item; });
  if (found == queue_.end()) return;
  const bool wasCurrent = found == queue_.begin();
  const auto removed = *found;
  removed->setPlayer(nullptr);
  queue_.erase(found);
  if (wasCurrent) startCurrent();
}

void QueuePlayer::removeAllItems() {
  if (queue_.empty()) return;
  for (const auto& item : queue_) item->setPlayer(nullptr);
  const auto removed = std::move(queue_);
  queue_.clear();
  startCurrent();
}

void QueuePlayer::play() {
  if (playing_ || status_ == Status::failed) return;
  playing_ = true;
  lastHost_ = clock_.now();
  if (device_ == Device::open) output_->resume();
  tick();
  emit rateChanged(rate());
}

void QueuePlayer::pause() {
  if (!playing_) return;
  tick();
  playing_ = false;
  pacer_->disarm();
  if (device_ == Device::open) output_->suspend();
  emit rateChanged(rate());
}

void QueuePlayer::setVolume(float volume) {
  const float clamped = std::clamp(volume, 0.0f, 1.0f);
  if (clamped == volume_) return;
  volume_ = clamped;
  applyVolume();
  emit volumeChanged(volume_);
}

void QueuePlayer::setMuted(bool muted) {
  if (muted == muted_) return;
  muted_ = muted;
  applyVolume();
  emit mutedChanged(muted_);
}

void QueuePlayer::applyVolume() { output_->setVolume(muted_ ? 0.0f : volume_); }

std::optional<std::chrono::milliseconds> QueuePlayer::tickInterval() const {
  return pacer_->interval();
}

double QueuePlayer::itemTime(const PlayerItem& item, double hostTime) const {
  if (&item != currentItem()) return 0;
  double time = timeline_;
  if (playing_) time += std::max(0.0, hostTime - lastHost_);
  const double limit = currentStart_ + item.bufferedUntil();
  time = std::min(time, std::max(timeline_, limit));
  return std::max(0.0, time - currentStart_);
}

void QueuePlayer::tick() {
  if (!playing_ || status_ == Status::failed) return;
  const double host = clock_.now();
  const double delta = std::max(0.0, host - lastHost_);
  lastHost_ = host;
  updateOutput(host);
  const double step = advance(delta);
  if (PlayerItem* item = currentItem()) {
    timeline_ =
        std::max(timeline_, std::min(timeline_ + step, currentStart_ + item->bufferedUntil()));
  }
  // Sound first: it is written from the items that cover the timeline,
  // and finishing takes the ended ones away.
  writeSound();
  finishItems();
  if (PlayerItem* item = currentItem()) item->frameAt(timeline_ - currentStart_);
  decodeNextAhead();
  scheduleTick();
}

void QueuePlayer::decodeNextAhead() {
  if (queue_.size() < 2) return;
  const double remaining = currentStart_ + queue_.front()->duration() - timeline_;
  if (remaining <= kNextItemLead) queue_[1]->decodeAhead();
}

// The next tick comes at the latest after the usual interval, and just
// after the current item's end when that is sooner, so that the next item
// takes over without waiting for a whole interval. With no device open
// there is no sound to write, whether the item has any or not, and nothing
// needs the player before the item's next frame is due (a device that
// appears is still tried within a tick of its second).
void QueuePlayer::scheduleTick() {
  if (!playing_) return;
  int milliseconds = kTickMilliseconds;
  if (const PlayerItem* item = currentItem()) {
    const std::optional<double> next = item->nextFrameTime();
    if (device_ != Device::open && next) {
      const double ahead = currentStart_ + *next - timeline_;
      milliseconds =
          std::clamp(static_cast<int>(std::ceil(ahead * 1000)), kTickMilliseconds, kLongestTick);
    }
    const double remaining = currentStart_ + item->duration() - timeline_;
    if (std::isfinite(remaining)) {
      milliseconds = std::clamp(static_cast<int>(std::ceil(remaining * 1000)), 1, milliseconds);
    }
  }
  pacer_->arm(std::chrono::milliseconds(milliseconds));
}

// How far the timeline moves for `hostDelta` of host time: the device's
// progress while an item with sound plays and the device counts, else the
// host's.
double QueuePlayer::advance(double hostDelta) {
  pacedBySound_ = false;
  if (device_ == Device::open && output_->failed()) {
    output_->stop();
    device_ = Device::unavailable;
  }
  if (device_ != Device::open) return hostDelta;
  const std::optional<double> position = output_->position();
  if (!position) return hostDelta;
  const double now = lastHost_;
  double step = hostDelta;
  if (lastPosition_ && *position > *lastPosition_) positionMoved_ = now;
  const PlayerItem* item = currentItem();
  const bool counting = now - positionMoved_ < kDeviceStallSeconds;
  if (lastPosition_ && counting && item && !item->sound().empty()) {
    step = std::clamp(*position - *lastPosition_, 0.0, 2 * hostDelta);
    pacedBySound_ = true;
  }
  lastPosition_ = position;
  return step;
}

void QueuePlayer::finishItems() {
  while (PlayerItem* item = currentItem()) {
    if (item->status() == PlayerItem::Status::failed) {
      endCurrent(true);
      continue;
    }
    if (timeline_ + kTimeEpsilon < currentStart_ + item->duration()) return;
    endCurrent(item->decodingFailed());
  }
}

void QueuePlayer::endCurrent(bool failed) {
  const auto item = queue_.front();
  queue_.pop_front();
  item->setPlayer(nullptr);
  const double duration = item->duration();
  currentStart_ = failed || !std::isfinite(duration) ? timeline_ : currentStart_ + duration;
  if (!item->silent()) lastSound_ = std::max(lastSound_, currentStart_);
  emit currentItemChanged(currentItem());
  emit itemEnded(item.get(), failed);
  auto& notifications = PlayerItemNotifications::shared();
  if (failed) {
    emit notifications.failedToPlayToEnd(item.get());
  } else {
    emit notifications.playedToEnd(item.get());
  }
}

void QueuePlayer::startCurrent() {
  currentStart_ = timeline_;
  emit currentItemChanged(currentItem());
}

bool QueuePlayer::soundQueued() const {
  return std::any_of(queue_.begin(), queue_.end(),
                     [](const auto& item) { return !item->silent(); });
}

// The device is open only while there is sound to play: a sound stream
// fed silence costs the sound server and the player a turn every few
// milliseconds. It opens as soon as an item with sound is queued, ahead of
// its start by the time the item waits in the queue, and closes a while
// after the last one. A device may appear later (the sound server starts
// or connects after the player): an item with sound tries again now and
// then.
void QueuePlayer::updateOutput(double host) {
  if (soundQueued()) {
    lastSound_ = timeline_;
    const bool retry = device_ == Device::unavailable && host - lastOpenAttempt_ >= kReopenSeconds;
    if (device_ == Device::unopened || retry) startOutput();
  } else if (device_ == Device::open && timeline_ - lastSound_ >= kDeviceLingerSeconds) {
    output_->stop();
    device_ = Device::unopened;
  }
}

void QueuePlayer::startOutput() {
  lastOpenAttempt_ = lastHost_;
  device_ = output_->start() ? Device::open : Device::unavailable;
  applyVolume();
  lastPosition_.reset();
  positionMoved_ = lastHost_;
  soundWritten_ = toFrames(timeline_, output_->format().sampleRate);
}

// Feeds the device up to the timeline plus its lead, from whichever queued
// item covers each stretch; silence where an item has none.
void QueuePlayer::writeSound() {
  const AudioFormat format = output_->format();
  const int64_t target = toFrames(timeline_ + output_->lead(), format.sampleRate);
  if (device_ != Device::open) {
    soundWritten_ = std::max(soundWritten_, target);
    return;
  }
  const size_t channels = static_cast<size_t>(format.channels);
  std::vector<int16_t> chunk;
  while (soundWritten_ < target) {
    int64_t start = toFrames(currentStart_, format.sampleRate);
    soundWritten_ = std::max(soundWritten_, start);
    PlayerItem* covering = nullptr;
    int64_t end = start;
    for (const auto& item : queue_) {
      const double duration = item->duration();
      end = std::isfinite(duration) ? start + toFrames(duration, format.sampleRate)
                                    : std::numeric_limits<int64_t>::max();
      if (soundWritten_ < end) {
        covering = item.get();
        break;
      }
      start = end;
    }
    // An item's sound is known once it is ready; until then nothing is
    // written, so none of it is lost to silence.
    if (!covering || covering->status() != PlayerItem::Status::readyToPlay) return;
    // Sound still being decoded is written as far as it reaches.
    covering->gatherSound();
    int64_t reach = end;
    if (!covering->soundComplete()) {
      reach = std::min(end, start + static_cast<int64_t>(covering->sound().size() / channels));
    }
    const int64_t frames = std::min({target, reach, soundWritten_ + kChunkFrames}) - soundWritten_;
    const int64_t room = static_cast<int64_t>(std::min<size_t>(output_->writable(), INT64_MAX));
    const int64_t count = std::min(frames, room);
    if (count <= 0) return;
    chunk.assign(static_cast<size_t>(count) * channels, 0);
    const std::vector<int16_t>& sound = covering->sound();
    const size_t offset = static_cast<size_t>(soundWritten_ - start) * channels;
    if (offset < sound.size()) {
      std::copy_n(sound.begin() + static_cast<ptrdiff_t>(offset),
                  std::min(chunk.size(), sound.size() - offset), chunk.begin());
    }
    const size_t taken = output_->write(chunk.data(), static_cast<size_t>(count));
    soundWritten_ += static_cast<int64_t>(taken);
    if (taken < static_cast<size_t>(count)) return;
  }
}

void QueuePlayer::fail(const std::string& error) {
  if (status_ == Status::failed) return;
  error_ = error;
  status_ = Status::failed;
  playing_ = false;
  pacer_->disarm();
  emit statusChanged(status_);
}

}  // namespace platform::media

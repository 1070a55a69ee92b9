// Plays a queue of items back to back without a gap. Items are inserted at
// the end and start decoding at once, so the next clip is ready when the
// current one ends; shortly before that, the next item fills its queue of
// frames decoded ahead, as the current one did when it began. At an item's
// end the player announces it, itself and then through
// PlayerItemNotifications, and moves on by itself.
//
// One timeline clock per player, continuous across items: while an item
// with sound plays on a device that counts what it played, the device's
// position paces it; otherwise the host clock (CLOCK_MONOTONIC unless a test
// injects one). A missing device, a lost one or one that stops counting
// never stops the picture: the player plays on silently on the host clock.
// The device is open only while an item with sound is queued, and for a
// second of the timeline after.
// The timeline also waits for the picture: it does not run past what the
// current item has decoded, so a stalled decoder stalls the player. The
// player fails as a whole only when it cannot go on at all (no decode
// thread could be made), or through its test seam.
//
// Its ticks come from a timer of its own unless a pacer is given
// (tick_pacer.h). GUI thread only; it never blocks. Signals are emitted on
// the GUI thread.
#pragma once

#include <QObject>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/audio_output.h"
#include "platform/media/host_clock.h"
#include "platform/media/player_item.h"
#include "platform/media/tick_pacer.h"

namespace platform::media {

class QueuePlayer : public QObject {
  Q_OBJECT

 public:
  enum class Status { unknown, readyToPlay, failed };

  // Without an output the player makes one on the default sound device,
  // without a pacer a timer of its own. The clock must outlive the player.
  explicit QueuePlayer(std::shared_ptr<AudioOutput> output = nullptr,
                       HostClock& clock = MonotonicHostClock::shared(),
                       const TickPacerFactory& pacer = nullptr, QObject* parent = nullptr);
  ~QueuePlayer() override;

  Status status() const { return status_; }
  const std::string& error() const { return error_; }
  std::vector<std::shared_ptr<PlayerItem>> items() const;
  PlayerItem* currentItem() const { return queue_.empty() ? nullptr : queue_.front().get(); }

  // An item can join when it is in no player's queue and has not failed.
  bool canInsert(const PlayerItem& item) const;
  // Appends the item (when canInsert) and starts its decoding.
  void insert(std::shared_ptr<PlayerItem> item);
  // Takes the item out of the queue; removing the current item moves on to
  // the next at once.
  void remove(const PlayerItem* item);
  void removeAllItems();

  void play();
  void pause();
  bool isPlaying() const { return playing_; }
  // 1 while playing, 0 while paused; other speeds are not offered.
  double rate() const { return playing_ ? 1 : 0; }
  // Linear, 0...1.
  void setVolume(float volume);
  float volume() const { return volume_; }
  void setMuted(bool muted);
  bool isMuted() const { return muted_; }

  // Seconds from `item`'s start at `hostTime` on the player's host clock;
  // 0 for an item that is not the current one.
  double itemTime(const PlayerItem& item, double hostTime) const;
  HostClock& clock() const { return clock_; }
  // The format items' sound is resampled to.
  AudioFormat outputFormat() const { return output_->format(); }
  // Moves the timeline to the host clock's present; the player's pacer
  // calls it while playing, tests on a manual clock call it themselves.
  void tick();
  // True while an item's sound paces the timeline.
  bool pacedBySound() const { return pacedBySound_; }
  // How long after the last tick the pacer ticks again; none while it does
  // not run.
  std::optional<std::chrono::milliseconds> tickInterval() const;

  // Fails the player as a whole, as a lost decoder would.
  void failForTesting(const std::string& error) { fail(error); }

 signals:
  void statusChanged(platform::media::QueuePlayer::Status status);
  void currentItemChanged(platform::media::PlayerItem* item);
  // The current item played to its end, or `failed` to: emitted before the
  // process-wide announcement, while the item is still alive. A receiver
  // that tells its items apart by their address does so here, connected
  // directly: an address seen later may be another item's.
  void itemEnded(platform::media::PlayerItem* item, bool failed);
  // Each emitted when the value changes.
  void rateChanged(double rate);
  void volumeChanged(float volume);
  void mutedChanged(bool muted);

 private:
  double advance(double hostDelta);
  void finishItems();
  // The next item decodes ahead once the current one is about to end.
  void decodeNextAhead();
  void endCurrent(bool failed);
  void startCurrent();
  void writeSound();
  void scheduleTick();
  bool soundQueued() const;
  void updateOutput(double host);
  void startOutput();
  void applyVolume();
  void fail(const std::string& error);

  std::shared_ptr<AudioOutput> output_;
  HostClock& clock_;
  Status status_ = Status::readyToPlay;
  std::string error_;
  std::deque<std::shared_ptr<PlayerItem>> queue_;
  bool playing_ = false;
  float volume_ = 1;
  bool muted_ = false;
  std::unique_ptr<TickPacer> pacer_;

  // The timeline, in seconds played, and where the current item began on it.
  double timeline_ = 0;
  double currentStart_ = 0;
  double lastHost_ = 0;

  // Sound: whether the device took, where the writing stands on the
  // timeline (in sample frames), the device's last position and when it
  // last moved.
  enum class Device { unopened, open, unavailable };
  Device device_ = Device::unopened;
  double lastOpenAttempt_ = 0;
  // Where on the timeline an item with sound was last queued, or ended.
  double lastSound_ = 0;
  int64_t soundWritten_ = 0;
  std::optional<double> lastPosition_;
  double positionMoved_ = 0;
  bool pacedBySound_ = false;
};

}  // namespace platform::media

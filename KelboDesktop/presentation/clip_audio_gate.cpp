/*
 * Sets one player's volume from the item presented, the pause state and the coordinator's volume.
 * presented() gives up the old claim and makes a new one if the item was added with sound and the
 * pet is not paused; the volume rises only when the claim is granted. Pausing, removing the active
 * item and stopping each silence the player before the claim is released.
 */
#include "presentation/clip_audio_gate.h"

namespace presentation {

using platform::media::PlayerItem;

ClipAudioGate::ClipAudioGate(platform::media::QueuePlayer& player,
                             CompanionSoundCoordinator* coordinator)
    : player_(player), coordinator_(coordinator), self_(std::make_shared<ClipAudioGate*>(this)) {
  silence();
  player_.setMuted(false);
  // The next clip's sound must not start before its picture.
  QObject::connect(&player_, &platform::media::QueuePlayer::currentItemChanged, &itemObservation_,
                   [this] { silence(); });
  if (coordinator_) {
    // The callback holds the shared cell weakly and the destructor sets it to null, so a call that
    // comes late finds no gate and does nothing.
    coordinator_->connect(owner_, [weak = std::weak_ptr<ClipAudioGate*>(self_)](float v) {
      if (const auto self = weak.lock(); self && *self) (*self)->onVolume(v);
    });
  }
}

ClipAudioGate::~ClipAudioGate() {
  *self_ = nullptr;
  stop();
}

void ClipAudioGate::onVolume(float volume) {
  player_.setVolume(permitted_ && !paused_ ? volume : 0);
}

void ClipAudioGate::release() {
  if (coordinator_) coordinator_->release(owner_);
}

// Pets play only at rate 1, where pitch correction changes nothing, so
// the items get no pitch setting.
void ClipAudioGate::add(const std::shared_ptr<PlayerItem>& item, bool hasSound) {
  if (!hasSound || stopped_) return;
  entries_[item.get()] = item;
}

void ClipAudioGate::presented(const PlayerItem* item) {
  if (item == active_ || stopped_) return;
  silence();
  release();
  permitted_ = false;
  active_ = item;
  if (paused_ || !entries_.contains(item) || !coordinator_) return;
  permitted_ = coordinator_->claim(owner_);
  if (permitted_) player_.setVolume(coordinator_->outputVolume());
}

void ClipAudioGate::setPaused(bool paused) {
  if (paused == paused_ || stopped_) return;
  paused_ = paused;
  if (!active_ || !entries_.contains(active_)) return;
  if (paused) {
    // `permitted` stays: it remembers that the clip was heard.
    silence();
    release();
    return;
  }
  // False when the clip was presented during a pause or its claim was refused: it then stays
  // silent until another item is presented.
  if (!permitted_) return;
  permitted_ = coordinator_ && coordinator_->claim(owner_);
  if (permitted_) player_.setVolume(coordinator_->outputVolume());
}

void ClipAudioGate::remove(const PlayerItem* item) {
  if (item == active_) {
    silence();
    release();
    permitted_ = false;
    active_ = nullptr;
  }
  entries_.erase(item);
}

void ClipAudioGate::stop() {
  if (stopped_) return;
  stopped_ = true;
  silence();
  release();
  permitted_ = false;
  QObject::disconnect(&player_, nullptr, &itemObservation_, nullptr);
  if (coordinator_) coordinator_->disconnect(owner_);
  entries_.clear();
  active_ = nullptr;
}

}  // namespace presentation

// The sound gate of one pet's player: the player's volume is the pet's
// loudness, and it is above zero only while the clip on screen has sound,
// its first frame has been shown, the pet is not paused and the audio
// session granted this pet the claim to be the one heard. Otherwise the
// volume is 0; the gate never mutes the player.
//
// GUI thread only. The coordinator, when given, must outlive the gate or
// its stop().
#pragma once

#include <QObject>
#include <QUuid>

#include <map>
#include <memory>

#include "platform/media/queue_player.h"
#include "presentation/companion_sound_coordinator.h"

namespace presentation {

class ClipAudioGate {
 public:
  ClipAudioGate(platform::media::QueuePlayer& player, CompanionSoundCoordinator* coordinator);
  ~ClipAudioGate();
  ClipAudioGate(const ClipAudioGate&) = delete;
  ClipAudioGate& operator=(const ClipAudioGate&) = delete;

  // Registers an item that carries sound; silent items are not kept.
  void add(const std::shared_ptr<platform::media::PlayerItem>& item, bool hasSound);
  // The item's first frame is on screen now.
  void presented(const platform::media::PlayerItem* item);
  void setPaused(bool paused);
  // The item is no longer the playback's.
  void remove(const platform::media::PlayerItem* item);
  // Final: silent and disconnected.
  void stop();

  const QUuid& owner() const { return owner_; }
  bool permitted() const { return permitted_; }

 private:
  void onVolume(float volume);
  void silence() { player_.setVolume(0); }
  void release();

  platform::media::QueuePlayer& player_;
  CompanionSoundCoordinator* coordinator_;
  const QUuid owner_ = QUuid::createUuid();
  std::map<const platform::media::PlayerItem*, std::shared_ptr<platform::media::PlayerItem>>
      entries_;
  const platform::media::PlayerItem* active_ = nullptr;
  bool permitted_ = false;
  bool paused_ = true;
  bool stopped_ = false;
  QObject itemObservation_;
  // The coordinator's callback reaches the gate through this, cleared when
  // the gate goes.
  std::shared_ptr<ClipAudioGate*> self_;
};

}  // namespace presentation

// Carries out one pet's runtime orders with one queue player: "prepare"
// turns a leased clip into a player item with a video output, "append"
// queues prepared items (at most three, the playing one included), and
// "discard", "pause" and "stop" do what they say. Every step is reported to
// the runtime as a host event ("preparing", "prepared", "unplayable",
// "failed", "ready", "presented", "ended", "checkpoint"; the bridge itself
// sends "released"), the current item's frames reach the renderer through
// its source provider, the sound goes through the clip audio gate, and a
// once-a-second health tick nudges or gives up a stalled presentation. Each
// clip that fails, each stall and each failure of the player is written to
// the media recovery log with its cause.
//
// Made with create(); the owner holds it. Everything runs on the GUI
// thread, and every callback handed out (renderer, item ends, item
// status, health tick, preparation tasks) holds the playback weakly and
// does nothing once it is gone or stopped. Preparations share the
// application's pool of permits.
#pragma once

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/runtime_message.h"
#include "platform/async/async_permit_pool.h"
#include "platform/async/task_handle.h"
#include "platform/media/queue_player.h"
#include "presentation/clip_audio_gate.h"
#include "presentation/companion_audio_recovery.h"
#include "presentation/companion_media_asset.h"
#include "presentation/frame_renderer.h"
#include "presentation/media_recovery_log.h"
#include "presentation/playback_health.h"
#include "presentation/playback_health_clock.h"
#include "presentation/run_metrics.h"

namespace presentation {

// What a test may put in place of the application's own: the player's
// sound output and host clock, and the health clock.
struct PetPlaybackSeams {
  std::shared_ptr<platform::media::AudioOutput> output;
  platform::media::HostClock* clock = nullptr;
  PlaybackHealthClock* healthClock = nullptr;
};

class PetPlayback : public std::enable_shared_from_this<PetPlayback> {
  struct Private {};

 public:
  using Seams = PetPlaybackSeams;

  // `preparationPool` none: a pool of 2 of its own; `audio` none: every
  // clip silent (else it must outlive the playback's stop); `audioRecovery`
  // none: a new one.
  static std::shared_ptr<PetPlayback> create(
      std::shared_ptr<engine_bridge::RuntimeBridge> core, std::shared_ptr<FrameRenderer> renderer,
      std::shared_ptr<RunMetrics> metrics,
      std::shared_ptr<platform::async::AsyncPermitPool> preparationPool = nullptr,
      CompanionSoundCoordinator* audio = nullptr,
      std::shared_ptr<CompanionAudioRecovery> audioRecovery = nullptr, Seams seams = {});

  PetPlayback(Private, std::shared_ptr<engine_bridge::RuntimeBridge> core,
              std::shared_ptr<FrameRenderer> renderer, std::shared_ptr<RunMetrics> metrics,
              std::shared_ptr<platform::async::AsyncPermitPool> preparationPool,
              CompanionSoundCoordinator* audio,
              std::shared_ptr<CompanionAudioRecovery> audioRecovery, Seams seams);
  ~PetPlayback();
  PetPlayback(const PetPlayback&) = delete;
  PetPlayback& operator=(const PetPlayback&) = delete;

  void execute(const engine_bridge::RuntimeMessage& message);
  void setPaused(bool paused);
  void stop();
  // Restarts the stall detector at the renderer's present frame count.
  void resetProgressObservation();

  // How its log lines name the pet (its id); set by the owner.
  std::string logName;
  std::function<void(const std::string&)> failure;
  std::function<void()> healthy;
  std::function<void(double)> stalled;
  std::function<void()> presented;
  std::function<void()> readyToPlay;

  const std::string& identity() const { return identity_; }
  uint64_t acknowledgedSequence() const { return acknowledgedSequence_; }
  bool isPaused() const { return paused_; }
  bool isStopped() const { return stopped_; }
  size_t preparations() const { return preparing_.size(); }
  platform::media::QueuePlayer& player() { return player_; }
  // The item prepared under `sequence`; null when there is none.
  platform::media::PlayerItem* itemFor(uint64_t sequence) const;

 private:
  struct Entry {
    std::shared_ptr<platform::media::PlayerItem> item;
    std::shared_ptr<ClipFrameSource> source;
    std::string id;
    QMetaObject::Connection observation;
    std::optional<std::string> audioIdentity;
    bool readySent = false;
    // The runtime has heard that the clip failed.
    bool failureSent = false;
  };

  void attach();
  void send(const std::string& kind, uint64_t sequence);
  void prepare(uint64_t sequence, const engine_bridge::LocalResource& resource);
  static QCoro::Task<void> runPreparation(std::weak_ptr<PetPlayback> weak,
                                          std::shared_ptr<platform::async::AsyncPermitPool> pool,
                                          engine_bridge::LocalResource resource, uint64_t sequence,
                                          std::shared_ptr<engine_bridge::ResourceLease> lease,
                                          platform::async::CancellationToken token);
  void prepared(uint64_t sequence, const engine_bridge::LocalResource& resource,
                const CompanionMediaAsset& media,
                const std::shared_ptr<engine_bridge::ResourceLease>& lease);
  void preparationFailed(uint64_t sequence, std::exception_ptr error);
  void append(const std::vector<uint64_t>& sequences);
  void discard(const std::vector<uint64_t>& sequences);
  void itemEnded(const std::string& tag, platform::media::PlayerItem* item);
  // Logs why the clip under `sequence` failed and reports it failed, once
  // for a prepared clip (its decoder's failure reaches both its status and
  // its end).
  void clipFailed(uint64_t sequence, const std::string& error);
  // The fields of a log line about the pet, with `error` last when given.
  presentation::MediaRecoveryLog::Fields logFields(std::optional<uint64_t> sequence,
                                                   const std::string& error) const;
  // Reports the clip ready, once.
  void reportReady(Entry& entry, uint64_t sequence);
  void statusChanged(uint64_t sequence, platform::media::PlayerItem::Status status);
  void firstFrame(uint64_t sequence, const std::string& stage);
  std::shared_ptr<ClipFrameSource> currentSourceForRenderer();
  void healthTick();
  void retire(uint64_t sequence);
  void rejectSound(const Entry& entry);
  std::optional<uint64_t> sequenceOf(const platform::media::PlayerItem* item) const;

  std::shared_ptr<engine_bridge::RuntimeBridge> core_;
  std::shared_ptr<FrameRenderer> renderer_;
  std::shared_ptr<RunMetrics> metrics_;
  std::shared_ptr<platform::async::AsyncPermitPool> preparationPool_;
  std::shared_ptr<CompanionAudioRecovery> audioRecovery_;
  PlaybackHealthClock& healthClock_;
  // The player goes after the gate that sets its volume.
  platform::media::QueuePlayer player_;
  ClipAudioGate audio_;
  const QUuid healthID_ = QUuid::createUuid();
  PlaybackHealth health_;
  const std::string identity_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  uint64_t acknowledgedSequence_ = 0;
  std::map<uint64_t, Entry> entries_;
  std::map<uint64_t, platform::async::TaskHandle<void>> preparing_;
  const platform::media::PlayerItem* sourceItem_ = nullptr;
  std::shared_ptr<ClipFrameSource> currentSource_;
  // The context of the end-of-item observers and the status observations.
  std::unique_ptr<QObject> observers_ = std::make_unique<QObject>();
  bool stopped_ = false;
  bool paused_ = true;
};

}  // namespace presentation

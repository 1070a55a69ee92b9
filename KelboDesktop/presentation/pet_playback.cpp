/*
 * Turns the runtime's orders for one pet into work on a queue player and reports the progress back
 * under the clip's sequence number. A clip starts as a task in preparing_, becomes an Entry in
 * entries_ once its item is decoding, is queued by append, and leaves through retire when it ends
 * or through discard. The renderer pulls frames from whichever item the player has current, and
 * its first-frame report drives "presented". Playback starts out paused, so setPaused(false) must
 * come before frames flow or stalls are watched. After stop, orders and late callbacks find
 * stopped_ set and do nothing.
 */
#include "presentation/pet_playback.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/media/player_item_video_output.h"
#include "presentation/media_recovery_log.h"
#include "presentation/player_beat.h"

namespace presentation {

using engine_bridge::LocalResource;
using engine_bridge::RuntimeMessage;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::media::PlayerItem;
using platform::media::PlayerItemVideoOutput;
using platform::media::QueuePlayer;

namespace {

// Sets both the player's beat and the renderer's rate, which have to agree.
constexpr double kFramesPerSecond = 24;
constexpr size_t kQueueLimit = 3;
// Counts the entries of preparing_, so a clip still waiting for a permit takes up a place too.
constexpr size_t kPreparationLimit = 2;
// Frames a clip decodes ahead of the one on screen while it plays (a
// prepared clip waiting for its turn holds its first frame only). Its
// decoder's pool holds as many buffers again; two frames (83 ms at 24 fps)
// keep a decoder that needs a few milliseconds a frame well ahead.
constexpr size_t kFramesAhead = 2;

// How long the picture has stood still, as the log says it.
std::string stallText(double seconds) {
  // A stall of 2.04 s gives "No new frame for 2.0 s", 22 characters; snprintf cuts a longer text
  // to fit the buffer.
  char text[48];
  std::snprintf(text, sizeof text, "No new frame for %.1f s", seconds);
  return text;
}

// Why `player` would not queue `item`.
std::string queueRefusal(const PlayerItem& item, const QueuePlayer& player) {
  // The item's own error comes first, since it is the closest cause; with neither the item nor the
  // player failed, the refusal is put down to the item being in a queue already.
  if (item.status() == PlayerItem::Status::failed) return item.error();
  if (player.status() == QueuePlayer::Status::failed) return player.error();
  return "Clip queued already";
}

}  // namespace

std::shared_ptr<PetPlayback> PetPlayback::create(
    std::shared_ptr<engine_bridge::RuntimeBridge> core, std::shared_ptr<FrameRenderer> renderer,
    std::shared_ptr<RunMetrics> metrics,
    std::shared_ptr<platform::async::AsyncPermitPool> preparationPool,
    CompanionSoundCoordinator* audio, std::shared_ptr<CompanionAudioRecovery> audioRecovery,
    Seams seams) {
  // make_shared needs a public constructor; the private tag type steers callers here, so that
  // attach is not left out.
  auto playback = std::make_shared<PetPlayback>(Private{}, std::move(core), std::move(renderer),
                                                std::move(metrics), std::move(preparationPool),
                                                audio, std::move(audioRecovery), std::move(seams));
  playback->attach();
  return playback;
}

// Members are initialised in the order the header declares them, so player_ exists before audio_
// takes it. The null checks on the pool and on the audio recovery put private ones in place of
// those not given.
PetPlayback::PetPlayback(Private, std::shared_ptr<engine_bridge::RuntimeBridge> core,
                         std::shared_ptr<FrameRenderer> renderer,
                         std::shared_ptr<RunMetrics> metrics,
                         std::shared_ptr<platform::async::AsyncPermitPool> preparationPool,
                         CompanionSoundCoordinator* audio,
                         std::shared_ptr<CompanionAudioRecovery> audioRecovery, Seams seams)
    : core_(std::move(core)),
      renderer_(std::move(renderer)),
      metrics_(std::move(metrics)),
      preparationPool_(preparationPool ? std::move(preparationPool)
                                       : platform::async::AsyncPermitPool::create(2)),
      audioRecovery_(audioRecovery ? std::move(audioRecovery)
                                   : std::make_shared<CompanionAudioRecovery>()),
      healthClock_(seams.healthClock ? *seams.healthClock : PlaybackHealthClock::shared()),
      player_(seams.output,
              seams.clock ? *seams.clock : platform::media::MonotonicHostClock::shared(),
              PlayerBeat::at(kFramesPerSecond)),
      audio_(player_, audio) {
  metrics_->event("playbackSession", {{"identity", identity_}, {"playerCount", 1}});
}

// By now the weak references handed out no longer lock, so stop can tear down without a callback
// coming back in; after an earlier stop it returns at once.
PetPlayback::~PetPlayback() { stop(); }

// The steps that hand out callbacks holding the playback weakly, which the
// constructor cannot do yet.
void PetPlayback::attach() {
  const std::weak_ptr<PetPlayback> weak = weak_from_this();
  renderer_->setSource([weak]() -> std::shared_ptr<ClipFrameSource> {
    const auto self = weak.lock();
    return self ? self->currentSourceForRenderer() : nullptr;
  });
  renderer_->setFirstFrame([weak](uint64_t sequence, const std::string& stage) {
    if (const auto self = weak.lock()) self->firstFrame(sequence, stage);
  });
  // Told apart at once, while the item is alive and in this playback's
  // player: the process-wide announcements name items by address and
  // arrive a turn later, when the address may already be another item's
  // (an item of the home page's preview that ended and went at once, and
  // one prepared here meanwhile). The end is then handled on a later turn,
  // out of the player's tick, for the item itself.
  QObject::connect(
      &player_, &QueuePlayer::itemEnded, observers_.get(),
      [weak](PlayerItem* item, bool failed) {
        const auto self = weak.lock();
        const auto sequence = self ? self->sequenceOf(item) : std::nullopt;
        if (!sequence) return;
        // Held weakly, so an item dropped before the queued call runs is skipped. One that is
        // still alive but was discarded meanwhile is caught by the lookup in itemEnded.
        std::weak_ptr<PlayerItem> ended = self->entries_.at(*sequence).item;
        // The context is observers_, which stop destroys: a call still waiting in the event queue
        // then goes with it.
        QMetaObject::invokeMethod(
            self->observers_.get(),
            [weak, ended = std::move(ended), failed] {
              const auto self = weak.lock();
              const auto item = ended.lock();
              if (self && item) self->itemEnded(failed ? "failed" : "ended", item.get());
            },
            Qt::QueuedConnection);
      },
      Qt::DirectConnection);
}

void PetPlayback::send(const std::string& kind, uint64_t sequence) {
  core_->send(kind, sequence, false, 0);
}

// Incomplete orders are tolerated: "prepare" without a sequence or resource is ignored, a missing
// list counts as empty, and "pause" without its flag means pause. Unknown types fall through
// without a report.
void PetPlayback::execute(const RuntimeMessage& message) {
  if (stopped_) return;
  const std::vector<uint64_t> none;
  if (message.type == "prepare") {
    if (message.sequence && message.resource) prepare(*message.sequence, *message.resource);
  } else if (message.type == "append") {
    append(message.sequences.value_or(none));
  } else if (message.type == "discard") {
    discard(message.sequences.value_or(none));
  } else if (message.type == "pause") {
    setPaused(message.paused.value_or(true));
  } else if (message.type == "stop") {
    stop();
  }
}

void PetPlayback::prepare(uint64_t sequence, const LocalResource& resource) {
  // A repeated sequence, or one too many at once, is answered with "failed" and leaves the
  // existing work untouched. With 7 and 8 still preparing, an order for 9 fails here and has to be
  // sent again later.
  if (entries_.contains(sequence) || preparing_.contains(sequence) ||
      preparing_.size() >= kPreparationLimit) {
    send("failed", sequence);
    return;
  }
  // Taken before the task starts and captured by it, so the lease is held while the task waits for
  // a permit.
  auto lease = core_->resourceLease(sequence);
  auto body = [weak = weak_from_this(), pool = preparationPool_, resource, sequence,
               lease](CancellationToken token) {
    return runPreparation(weak, pool, resource, sequence, lease, std::move(token));
  };
  preparing_.emplace(sequence, platform::async::TaskHandle<void>::start(std::move(body)));
}

// A static coroutine with its parameters by value: its frame owns what it needs across each
// suspension, and the weak reference lets the playback go away while a preparation is still
// running.
QCoro::Task<void> PetPlayback::runPreparation(
    std::weak_ptr<PetPlayback> weak, std::shared_ptr<platform::async::AsyncPermitPool> pool,
    LocalResource resource, uint64_t sequence, std::shared_ptr<engine_bridge::ResourceLease> lease,
    CancellationToken token) {
  // A cancelled preparation reports nothing, because whoever cancelled it has already taken its
  // sequence out of preparing_ or is stopping the playback.
  const auto failed = [&](std::exception_ptr error) {
    const auto self = weak.lock();
    if (self && !token.isCancelled() && !self->stopped_) {
      self->preparationFailed(sequence, std::move(error));
    }
  };
  std::exception_ptr error;
  try {
    auto acquiring = pool->acquire(token);
    co_await std::move(acquiring);
  } catch (...) {
    error = std::current_exception();
  }
  // No permit was obtained on this path, so none is given back. Each return below comes after
  // exactly one release; a second would let too many preparations run, a missing one would starve
  // the pool shared with other pets.
  if (error) co_return failed(error);
  // Cancellation can arrive between the grant of the permit and this resumption, so the permit
  // must go back even though no work was done.
  if (token.isCancelled()) {
    pool->release();
    co_return failed(std::make_exception_ptr(CancellationError()));
  }
  bool includeAudio = false;
  std::string pet;
  {
    // The strong reference is confined to this block. Held across the long wait below, it would
    // keep a playback alive that its owner has let go.
    const auto self = weak.lock();
    if (!self || self->stopped_) {
      pool->release();
      co_return;
    }
    self->send("preparing", sequence);
    // Asked after the wait for the permit, so a sound rejected in the meantime is already left out
    // of this preparation.
    includeAudio = self->audioRecovery_->allows(resource.clip.assetId);
    pet = self->logName;
  }
  std::optional<CompanionMediaAsset> media;
  try {
    auto preparing = CompanionMediaAsset::prepare(resource, includeAudio, token, pet);
    media.emplace(co_await std::move(preparing));
  } catch (...) {
    error = std::current_exception();
  }
  // Released before the result is handled, on success and failure alike, so the next preparation
  // need not wait for it.
  pool->release();
  if (error) co_return failed(error);
  const auto self = weak.lock();
  // The playback may have been stopped or destroyed, or the clip discarded, during the
  // preparation; the finished media is then dropped without a report.
  if (token.isCancelled() || !self || self->stopped_) co_return;
  self->prepared(sequence, resource, *media, lease);
}

void PetPlayback::prepared(uint64_t sequence, const LocalResource& resource,
                           const CompanionMediaAsset& media,
                           const std::shared_ptr<engine_bridge::ResourceLease>& lease) {
  PlayerItem::Options options;
  options.queueCapacity = kFramesAhead;
  options.shelf = media.openVideo;
  options.logSubject = logName;
  auto item = std::make_shared<PlayerItem>(media.asset, options);
  audio_.add(item, media.hasAudioTrack());
  item->setAttachment(lease);
  auto output = std::make_shared<PlayerItemVideoOutput>();
  item->addOutput(output);
  const std::weak_ptr<PetPlayback> weak = weak_from_this();
  // Status changes continue on a later turn of the loop.
  const auto observation = QObject::connect(
      item.get(), &PlayerItem::statusChanged, observers_.get(),
      [weak, sequence](PlayerItem::Status status) {
        if (const auto self = weak.lock()) self->statusChanged(sequence, status);
      },
      Qt::QueuedConnection);
  // Decoding starts now, so the item is ready well before it plays.
  if (!item->startDecoding(player_.outputFormat())) {
    // There is no Entry yet, so clipFailed has no failureSent mark to consult and reports straight
    // away.
    preparing_.erase(sequence);
    clipFailed(sequence, item->error());
    return;
  }
  auto source = std::make_shared<ClipFrameSource>(output, resource.clip.manifest, sequence, lease);
  std::optional<std::string> audioIdentity;
  // Left empty for a clip without a sound track, which makes rejectSound do nothing for it.
  if (media.hasAudioTrack()) audioIdentity = resource.clip.assetId;
  // Stored before "prepared" is sent, since append accepts only sequences found in entries_.
  // Queued status changes arrive after this function has returned, so they find the entry as well.
  entries_[sequence] = Entry{std::move(item), std::move(source), resource.clip.videoId, observation,
                             std::move(audioIdentity)};
  preparing_.erase(sequence);
  send("prepared", sequence);
}

// Rethrowing recovers the type of the error: a Failure of the media asset is reported as
// "unplayable", other exceptions as "failed". The sequence leaves preparing_ before the report, so
// a new order for it is not refused as a duplicate.
void PetPlayback::preparationFailed(uint64_t sequence, std::exception_ptr error) {
  std::string message;
  bool unplayable = false;
  try {
    std::rethrow_exception(error);
  } catch (const CompanionMediaAsset::Failure& failure) {
    unplayable = true;
    message = failure.what();
  } catch (const std::exception& other) {
    message = other.what();
  }
  MediaRecoveryLog::failure("native_prepare_failed", 0, logFields(sequence, message));
  metrics_->event("nativePrepareError", {{"message", message}});
  preparing_.erase(sequence);
  send(unplayable ? "unplayable" : "failed", sequence);
}

void PetPlayback::append(const std::vector<uint64_t>& sequences) {
  // Items already in the player count, the playing one included: with two there, a batch of two
  // makes four and is refused whole, while a batch of one fits.
  if (player_.items().size() + sequences.size() > kQueueLimit) {
    if (failure) failure("Invalid native append batch");
    return;
  }
  // The whole batch is checked before the first insertion, so an unprepared sequence leaves the
  // queue as it was. Both of these refusals go to the failure callback, not to the runtime as a
  // failed clip.
  const bool allPrepared = std::all_of(sequences.begin(), sequences.end(), [&](uint64_t sequence) {
    return entries_.contains(sequence);
  });
  if (!allPrepared) {
    if (failure) failure("Invalid native append batch");
    return;
  }
  for (const uint64_t sequence : sequences) {
    const Entry& entry = entries_.at(sequence);
    if (!player_.canInsert(*entry.item)) {
      // What was appended before stays; the rest of the batch is dropped.
      clipFailed(sequence, queueRefusal(*entry.item, player_));
      return;
    }
    player_.insert(entry.item);
    metrics_->event("itemQueued", {{"clip", entry.id}, {"sequence", sequence}});
  }
  metrics_->queueSize(static_cast<int>(player_.items().size()));
  // While paused the clips just wait in the queue; setPaused(false) starts the player later.
  if (!paused_) player_.play();
}

void PetPlayback::discard(const std::vector<uint64_t>& sequences) {
  for (const uint64_t sequence : sequences) {
    // The handle is copied and its entry erased before the cancel, so whatever the cancel sets off
    // already finds the sequence gone.
    if (const auto task = preparing_.find(sequence); task != preparing_.end()) {
      const auto handle = task->second;
      preparing_.erase(task);
      handle.cancel();
    }
    if (const auto found = entries_.find(sequence); found != entries_.end()) {
      // This copy keeps the item alive past the erase below; its address is still needed for the
      // audio gate and for the comparison with sourceItem_.
      const auto item = found->second.item;
      player_.remove(item.get());
      QObject::disconnect(found->second.observation);
      entries_.erase(found);
      audio_.remove(item.get());
      // sourceItem_ is a bare address used as a cache key. Left behind, it could match a later
      // item allocated at the same place, and the renderer would be given the old clip's source.
      if (item.get() == sourceItem_) {
        sourceItem_ = nullptr;
        currentSource_.reset();
      }
    }
  }
}

std::optional<uint64_t> PetPlayback::sequenceOf(const PlayerItem* item) const {
  for (const auto& [sequence, entry] : entries_) {
    if (entry.item.get() == item) return sequence;
  }
  return std::nullopt;
}

PlayerItem* PetPlayback::itemFor(uint64_t sequence) const {
  const auto found = entries_.find(sequence);
  return found == entries_.end() ? nullptr : found->second.item.get();
}

// Marks the clip's asset so that its next preparation, which asks allows(), is made without sound.
// The current item is not changed, and an asset no longer allowed sound is not logged again.
void PetPlayback::rejectSound(const Entry& entry) {
  if (!entry.audioIdentity || !audioRecovery_->allows(*entry.audioIdentity)) return;
  audioRecovery_->reject(*entry.audioIdentity);
  MediaRecoveryLog::record("audio_retry_silent", 0, logFields(std::nullopt, ""));
}

void PetPlayback::itemEnded(const std::string& tag, PlayerItem* item) {
  if (stopped_) return;
  const auto sequence = sequenceOf(item);
  if (!sequence) return;
  // A failed clip keeps its entry, and with it the failureSent mark, until it is discarded or the
  // playback stops; one that ended normally is retired at once.
  if (tag == "failed") {
    rejectSound(entries_.at(*sequence));
    clipFailed(*sequence, item->decodingError());
    return;
  }
  send(tag, *sequence);
  retire(*sequence);
}

void PetPlayback::clipFailed(uint64_t sequence, const std::string& error) {
  const auto found = entries_.find(sequence);
  // The exchange reads and sets the mark in one step, so a decoder failure seen first through the
  // status and then through the end is logged and sent once.
  if (found != entries_.end() && std::exchange(found->second.failureSent, true)) return;
  MediaRecoveryLog::failure("item_failed", 0, logFields(sequence, error));
  send("failed", sequence);
}

MediaRecoveryLog::Fields PetPlayback::logFields(std::optional<uint64_t> sequence,
                                                const std::string& error) const {
  MediaRecoveryLog::Fields fields{{"pet", logName}};
  if (sequence) fields.emplace_back("sequence", std::to_string(*sequence));
  if (!error.empty()) fields.emplace_back("error", error);
  return fields;
}

// Forgets a clip that has played to its end. Unlike discard it leaves the player's queue alone and
// does not look among the preparations.
void PetPlayback::retire(uint64_t sequence) {
  const auto found = entries_.find(sequence);
  if (found == entries_.end()) return;
  const auto item = found->second.item;
  QObject::disconnect(found->second.observation);
  entries_.erase(found);
  audio_.remove(item.get());
  if (item.get() == sourceItem_) {
    sourceItem_ = nullptr;
    currentSource_.reset();
  }
}

void PetPlayback::statusChanged(uint64_t sequence, PlayerItem::Status status) {
  if (stopped_) return;
  // The change was queued, so the clip may have been discarded or retired since; it is looked up
  // afresh by sequence.
  const auto found = entries_.find(sequence);
  if (found == entries_.end()) return;
  if (status == PlayerItem::Status::readyToPlay) {
    reportReady(found->second, sequence);
  } else if (status == PlayerItem::Status::failed) {
    rejectSound(found->second);
    clipFailed(sequence, found->second.item->error());
  }
}

void PetPlayback::reportReady(Entry& entry, uint64_t sequence) {
  if (std::exchange(entry.readySent, true)) return;
  send("ready", sequence);
  if (readyToPlay) readyToPlay();
}

void PetPlayback::firstFrame(uint64_t sequence, const std::string& stage) {
  if (stopped_) return;
  const auto found = entries_.find(sequence);
  // Sequences have to rise from clip to clip: after 5 is acknowledged, a repeated report for 5 or
  // a late one for 4 is ignored. The mark starts at 0, so clips need numbers from 1 up.
  if (found == entries_.end() || sequence <= acknowledgedSequence_) return;
  // The item's status comes queued from its decoder's thread and may be
  // behind its first frame: the runtime hears of a clip ready before shown.
  reportReady(found->second, sequence);
  audio_.presented(found->second.item.get());
  acknowledgedSequence_ = sequence;
  send("presented", sequence);
  metrics_->currentClip = found->second.id;
  if (presented) presented();
  metrics_->event("firstFrame",
                  {{"clip", found->second.id}, {"sequence", sequence}, {"stage", stage}});
}

// Gives the renderer the source of the current item, or null while paused, stopped or without an
// item. The lookup through entries_ is repeated only when the current item changes; an item no
// longer in entries_ yields null.
std::shared_ptr<ClipFrameSource> PetPlayback::currentSourceForRenderer() {
  if (stopped_ || paused_) return nullptr;
  const PlayerItem* current = player_.currentItem();
  if (!current) return nullptr;
  if (current != sourceItem_) {
    const auto sequence = sequenceOf(current);
    currentSource_ = sequence ? entries_.at(*sequence).source : nullptr;
    sourceItem_ = current;
  }
  return currentSource_;
}

void PetPlayback::setPaused(bool paused) {
  if (stopped_ || paused == paused_) return;
  paused_ = paused;
  audio_.setPaused(paused);
  if (paused) {
    // Without a health check a picture held still by a pause is not taken for a stall.
    healthClock_.remove(healthID_);
    player_.pause();
    renderer_->pause();
    return;
  }
  // Restarts the stall measurement before the check is registered again. Otherwise a pause of a
  // minute would count as a minute without a new frame at the first tick.
  health_.reset(healthClock_.uptime(), renderer_->presentedFrameCount());
  healthClock_.registerCheck(healthID_, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->healthTick();
  });
  renderer_->start(kFramesPerSecond);
  player_.play();
}

void PetPlayback::resetProgressObservation() {
  health_.reset(healthClock_.uptime(), renderer_->presentedFrameCount());
}

void PetPlayback::healthTick() {
  if (stopped_ || paused_) return;
  const PlayerItem* current = player_.currentItem();
  const auto currentSequence = current ? sequenceOf(current) : std::nullopt;
  // Handled before the checkpoint and the stall sample: a failed player produces no frames, and
  // its own error is the more useful cause to log.
  if (player_.status() == QueuePlayer::Status::failed) {
    if (currentSequence) rejectSound(entries_.at(*currentSequence));
    MediaRecoveryLog::failure("player_failed", 0, logFields(currentSequence, player_.error()));
    if (failure) failure("Native player failed");
    return;
  }
  // Sent on each tick that finds the player working; sequence 0 stands for no current clip.
  send("checkpoint", currentSequence.value_or(0));
  switch (health_.sample(healthClock_.uptime(), renderer_->presentedFrameCount())) {
    // Nothing is rebuilt here: the stall is logged and passed to the failure callback, which
    // leaves the next step to the owner.
    case PlaybackHealth::Action::rebuild:
      MediaRecoveryLog::failure(
          "no_frame_rebuild", 0,
          logFields(currentSequence, stallText(health_.stalledFor(healthClock_.uptime()))));
      if (failure) failure("Native presentation stopped advancing");
      break;
    case PlaybackHealth::Action::healthy:
      if (healthy) healthy();
      break;
    // The milder answer to a stall: the renderer is restarted and the player told to play again,
    // while the queue and its items stay as they are.
    case PlaybackHealth::Action::resume:
      MediaRecoveryLog::record(
          "no_frame_resume", 0,
          logFields(currentSequence, stallText(health_.stalledFor(healthClock_.uptime()))));
      if (stalled) stalled(health_.stalledFor(healthClock_.uptime()));
      renderer_->pause();
      renderer_->start(kFramesPerSecond);
      player_.play();
      break;
    case PlaybackHealth::Action::none:
      break;
  }
}

void PetPlayback::stop() {
  if (stopped_) return;
  // Set before anything is torn down, so callbacks that fire during the steps below return early
  // and a nested stop does nothing.
  stopped_ = true;
  audio_.stop();
  healthClock_.remove(healthID_);
  presented = nullptr;
  healthy = nullptr;
  stalled = nullptr;
  readyToPlay = nullptr;
  renderer_->stop();
  player_.pause();
  // Destroys the context of the item observers, which cuts their connections and drops their
  // queued calls before the player is emptied.
  observers_.reset();
  // With stopped_ set, a preparation that resumes during this loop returns without touching
  // preparing_, so the iteration stays valid.
  for (auto& [sequence, task] : preparing_) task.cancel();
  preparing_.clear();
  player_.removeAllItems();
  sourceItem_ = nullptr;
  currentSource_.reset();
  for (auto& [sequence, entry] : entries_) {
    QObject::disconnect(entry.observation);
    // Loops over a copy of the list, because removeOutput changes the item's own.
    for (const auto& output : std::vector(entry.item->outputs())) entry.item->removeOutput(output);
  }
  entries_.clear();
}

}  // namespace presentation

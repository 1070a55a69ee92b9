/*
 * Shares one volume among the connected outputs and grants the sound to one of them at a time.
 * Volume and mute edits pass through assign, which stores and signals the preferences, and then
 * changed, which pushes the resulting volume to the outputs and restarts the delayed save. The
 * preview flag also pushes the volume but is not saved. Claims work separately, on owner_,
 * previousOwner_ and waiting_, and an output must be connected before it can claim.
 */
#include "presentation/companion_audio_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/async/sleep.h"
#include "platform/async/system_clocks.h"

namespace presentation {

using pet_settings::CompanionAudioPreferences;

namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(300);

// One bad field discards the whole record. The last audible volume must be above 0 because
// toggleMute restores it when the volume itself is 0.
CompanionAudioPreferences validated(const CompanionAudioPreferences& loaded) {
  const bool volumeValid = std::isfinite(loaded.volume) && loaded.volume >= 0 && loaded.volume <= 1;
  const bool lastValid = std::isfinite(loaded.lastAudibleVolume) && loaded.lastAudibleVolume > 0 &&
                         loaded.lastAudibleVolume <= 1;
  return volumeValid && lastValid ? loaded : CompanionAudioPreferences{};
}

}  // namespace

CompanionAudioSession::CompanionAudioSession(
    std::shared_ptr<pet_settings::CompanionAudioPreferenceStorage> store,
    platform::async::AlarmClock* saveClock, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      saveClock_(saveClock ? *saveClock : platform::async::continuousClock()),
      self_(std::make_shared<CompanionAudioSession*>(this)) {
  std::optional<CompanionAudioPreferences> loaded;
  if (store_) loaded = store_->load();
  preferences_ = validated(loaded.value_or(CompanionAudioPreferences{}));
}

// A save task that still resumes finds null and skips its flush. A pending save is cancelled here,
// not written, so flush() has to come first if the last change must be kept.
CompanionAudioSession::~CompanionAudioSession() {
  *self_ = nullptr;
  if (saveTask_) saveTask_->cancel();
}

float CompanionAudioSession::outputVolume() const {
  if (preferences_.muted || previewAudible_) return 0;
  return static_cast<float>(preferences_.volume);
}

void CompanionAudioSession::connect(const QUuid& output, std::function<void(float)> changed) {
  outputs_[output] = std::move(changed);
  // A new output gets the current volume at once, since later calls come only with a push.
  outputs_[output](outputVolume());
}

void CompanionAudioSession::disconnect(const QUuid& output) {
  release(output);
  outputs_.erase(output);
}

bool CompanionAudioSession::claim(const QUuid& output) {
  if (!outputs_.contains(output)) return false;
  if (owner_ == output) return true;
  if (owner_) {
    waiting_.insert(output);
    return false;
  }
  const bool othersWait = std::any_of(waiting_.begin(), waiting_.end(),
                                      [&](const QUuid& waiter) { return waiter != output; });
  if (previousOwner_ == output && othersWait) {
    // Those who waited get their turn before the same pet wins again.
    previousOwner_.reset();
    // Clearing both makes the refusal a single one: if no waiter claims in the meantime, the same
    // output wins its next claim.
    waiting_.clear();
    return false;
  }
  owner_ = output;
  previousOwner_ = output;
  waiting_.erase(output);
  return true;
}

void CompanionAudioSession::release(const QUuid& output) {
  waiting_.erase(output);
  // Waiters are not notified; each has to claim again.
  if (owner_ == output) owner_.reset();
}

void CompanionAudioSession::setVolume(double volume) {
  if (!std::isfinite(volume)) return;
  CompanionAudioPreferences next = preferences_;
  next.volume = std::clamp(volume, 0.0, 1.0);
  // Volume 0 counts as muted, while lastAudibleVolume keeps the earlier level: from 0.3,
  // setVolume(0) and then toggleMute() return to 0.3.
  next.muted = next.volume == 0;
  if (next.volume > 0) next.lastAudibleVolume = next.volume;
  assign(next);
  changed();
}

void CompanionAudioSession::toggleMute() {
  CompanionAudioPreferences next = preferences_;
  next.muted = !next.muted;
  if (!next.muted && next.volume == 0) next.volume = next.lastAudibleVolume;
  assign(next);
  changed();
}

void CompanionAudioSession::setPreviewAudible(bool audible) {
  if (audible == previewAudible_) return;
  previewAudible_ = audible;
  pushVolume();
}

void CompanionAudioSession::flush() {
  if (saveTask_) saveTask_->cancel();
  saveTask_.reset();
  if (store_) store_->save(preferences_);
}

void CompanionAudioSession::assign(const CompanionAudioPreferences& preferences) {
  preferences_ = preferences;
  emit preferencesChanged(preferences_);
}

void CompanionAudioSession::pushVolume() {
  const float volume = outputVolume();
  emit outputVolumeChanged(volume);
  // A copy: a callback may connect or disconnect outputs.
  const auto outputs = outputs_;
  for (const auto& [id, callback] : outputs) callback(volume);
}

void CompanionAudioSession::changed() {
  pushVolume();
  if (saveTask_) saveTask_->cancel();
  saveTask_ = platform::async::TaskHandle<void>::start(
      [self = self_,
       &clock = saveClock_](platform::async::CancellationToken token) -> QCoro::Task<void> {
        auto sleeping = platform::async::sleep(clock, kSaveDelay, token);
        co_await std::move(sleeping);
        if (*self) (*self)->flush();
      });
}

}  // namespace presentation

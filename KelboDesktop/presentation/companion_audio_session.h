// The application-wide arbiter of companion sound: only one pet is heard at
// a time, every pet plays at the user's companion volume (0 while muted or
// while a preview in the main window plays with sound), and the setting is
// saved through its store 0.3 s after the last change. Every assignment of
// the preferences and every change of the output volume is signalled, so
// the settings' sound row can follow both.
//
// GUI thread only. The delayed save sleeps on the continuous clock (a test
// passes a virtual one).
#pragma once

#include <QObject>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "pet-settings/companion_audio_preference_storage.h"
#include "pet-settings/companion_audio_preferences.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"
#include "presentation/companion_sound_coordinator.h"

namespace presentation {

class CompanionAudioSession : public QObject, public CompanionSoundCoordinator {
  Q_OBJECT

 public:
  // Loads the setting through `store` (none: the defaults, kept in memory
  // only). `saveClock` must outlive the session; by default the system's
  // continuous clock.
  explicit CompanionAudioSession(
      std::shared_ptr<pet_settings::CompanionAudioPreferenceStorage> store,
      platform::async::AlarmClock* saveClock = nullptr, QObject* parent = nullptr);
  ~CompanionAudioSession() override;

  const pet_settings::CompanionAudioPreferences& preferences() const { return preferences_; }
  bool previewAudible() const { return previewAudible_; }
  std::optional<QUuid> owner() const { return owner_; }
  std::optional<QUuid> previousOwner() const { return previousOwner_; }
  const std::set<QUuid>& waiting() const { return waiting_; }
  bool savePending() const { return saveTask_.has_value(); }

  float outputVolume() const override;
  void connect(const QUuid& output, std::function<void(float)> changed) override;
  void disconnect(const QUuid& output) override;
  bool claim(const QUuid& output) override;
  void release(const QUuid& output) override;

  void setVolume(double volume);
  void toggleMute();
  void flush();
  void setPreviewAudible(bool audible);

 signals:
  void preferencesChanged(const pet_settings::CompanionAudioPreferences& preferences);
  void outputVolumeChanged(float volume);

 private:
  void assign(const pet_settings::CompanionAudioPreferences& preferences);
  void pushVolume();
  void changed();

  pet_settings::CompanionAudioPreferences preferences_;
  std::shared_ptr<pet_settings::CompanionAudioPreferenceStorage> store_;
  platform::async::AlarmClock& saveClock_;
  std::map<QUuid, std::function<void(float)>> outputs_;
  bool previewAudible_ = false;
  std::optional<QUuid> owner_;
  std::optional<QUuid> previousOwner_;
  std::set<QUuid> waiting_;
  std::optional<platform::async::TaskHandle<void>> saveTask_;
  // Outlives the session in the save task, which checks it before flushing.
  std::shared_ptr<CompanionAudioSession*> self_;
};

}  // namespace presentation

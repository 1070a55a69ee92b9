// The observable preferences of a pet: its remembered record and the status
// its controller reports (phase, storage figures, clean-up state). Every
// assignment to an observable property emits that property's signal and then
// `changed`, also when the value is the same.
//
// Two kinds exist. The application-wide object loads its record from the
// settings file under "companion.preferences.v2" and stores it there on
// persist(); a per-pet object keeps the record it was given unchanged and
// persist() only notifies its owner through `onPersist`. GUI thread only.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "companions/companion_phase.h"
#include "companions/saved_preferences.h"
#include "engine-bridge/runtime_message.h"
#include "platform/settings/settings_file.h"

namespace companions {

// How the last storage clean-up of a pet ended.
enum class StorageNotice { cleanedUp, cleanupFailed };

class CompanionPreferences : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "companion.preferences.v2";

  // The application-wide object. In a diagnostic run `defaults` is not kept
  // and the record is the default one. Otherwise a stored record loads with
  // its size rounded to a whole point and clamped to the allowed sizes; a
  // missing, unreadable or non-finite-sized record gives the default one.
  CompanionPreferences(bool diagnostic, std::shared_ptr<platform::settings::SettingsFile> defaults,
                       QObject* parent = nullptr);
  // A pet's own object, holding `saved` as it is; never stored by itself.
  explicit CompanionPreferences(SavedPreferences saved, QObject* parent = nullptr);

  const SavedPreferences& saved() const { return saved_; }
  const std::optional<engine_bridge::StorageStats>& stats() const { return stats_; }
  CompanionPhase phase() const { return phase_; }
  const std::optional<StorageNotice>& storageNotice() const { return storageNotice_; }
  bool cleaning() const { return cleaning_; }

  void setSaved(SavedPreferences saved);
  void setStats(std::optional<engine_bridge::StorageStats> stats);
  void setPhase(CompanionPhase phase);
  void setStorageNotice(std::optional<StorageNotice> notice);
  void setCleaning(bool cleaning);

  // Called first by every persist().
  std::function<void()> onPersist;

  // Calls onPersist, then stores the record when this object has defaults.
  void persist();

 signals:
  void savedChanged();
  void statsChanged();
  void phaseChanged();
  void storageNoticeChanged();
  void cleaningChanged();
  // After any of the above.
  void changed();

 private:
  template <typename T>
  void assign(T& field, T value, void (CompanionPreferences::*signal)());

  std::shared_ptr<platform::settings::SettingsFile> defaults_;
  SavedPreferences saved_;
  std::optional<engine_bridge::StorageStats> stats_;
  CompanionPhase phase_ = CompanionPhase::idle;
  std::optional<StorageNotice> storageNotice_;
  bool cleaning_ = false;
};

}  // namespace companions

/*
 * Holds a pet's record and status, announces assignments by signal, and moves the application-wide
 * record to and from the settings file. Loading happens once, in the constructor; saving happens
 * only in persist(). The defaults_ pointer tells the two kinds of object apart: where it is null,
 * nothing is read or written.
 */
#include "companions/companion_preferences.h"

#include <cmath>

#include "pet-settings/desktop_pet_size.h"

namespace companions {

namespace {

// The stored application-wide record, or the default one when there is
// none usable.
SavedPreferences loadSaved(const platform::settings::SettingsFile* defaults) {
  const std::optional<std::string> data =
      defaults ? defaults->data(CompanionPreferences::kKey) : std::nullopt;
  if (!data) return {};
  SavedPreferences saved;
  try {
    saved = platform::json::decodeText<SavedPreferences>(*data);
  } catch (const std::exception&) {
    return {};
  }
  // Checked before rounding and clamping so that an infinite size discards the record instead of
  // becoming a limit.
  if (!std::isfinite(saved.size)) return {};
  // Rounding comes first, so 480.5 becomes 481 and is then clamped to 480.
  saved.size = pet_settings::DesktopPetSize::clamped(std::round(saved.size));
  return saved;
}

}  // namespace

CompanionPreferences::CompanionPreferences(
    bool diagnostic, std::shared_ptr<platform::settings::SettingsFile> defaults, QObject* parent)
    : QObject(parent), defaults_(diagnostic ? nullptr : std::move(defaults)) {
  saved_ = loadSaved(defaults_.get());
}

CompanionPreferences::CompanionPreferences(SavedPreferences saved, QObject* parent)
    : QObject(parent), saved_(std::move(saved)) {}

// The field is written before either signal, so a slot already reads the new value.
template <typename T>
void CompanionPreferences::assign(T& field, T value, void (CompanionPreferences::*signal)()) {
  field = std::move(value);
  emit(this->*signal)();
  emit changed();
}

void CompanionPreferences::setSaved(SavedPreferences saved) {
  assign(saved_, std::move(saved), &CompanionPreferences::savedChanged);
}

void CompanionPreferences::setStats(std::optional<engine_bridge::StorageStats> stats) {
  assign(stats_, std::move(stats), &CompanionPreferences::statsChanged);
}

void CompanionPreferences::setPhase(CompanionPhase phase) {
  assign(phase_, phase, &CompanionPreferences::phaseChanged);
}

void CompanionPreferences::setStorageNotice(std::optional<StorageNotice> notice) {
  assign(storageNotice_, notice, &CompanionPreferences::storageNoticeChanged);
}

void CompanionPreferences::setCleaning(bool cleaning) {
  assign(cleaning_, cleaning, &CompanionPreferences::cleaningChanged);
}

void CompanionPreferences::persist() {
  // Runs before saved_ is read, so a change it makes to the record is the one stored.
  if (onPersist) onPersist();
  if (!defaults_ || !saved_.finite()) return;
  std::string data;
  try {
    data = saved_.encode().dump();
  } catch (const std::exception&) {
    return;  // a text that is not UTF-8 cannot be stored
  }
  defaults_->setData(kKey, data);
}

}  // namespace companions

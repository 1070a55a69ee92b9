// The settings page: while changes to the settings are not being saved, a
// notice of why on top, on its own; then one grouped form with the sound
// row, the interface language, the size, click-through and position of the
// edited pet (the running pet the target picker names, else the
// application-wide defaults), the pet in the Dock tile, the storage use of
// the first pet with an open runtime with its clean-up, and the version
// with the update check. It keeps no state: every render reads the models
// again and updates its widgets in place, so a drag in progress survives
// it. A size goes to the edited preferences' size editor (previews while
// the slider is held, one commit at its release), and whoever shows or
// stores the size follows the editor; every other change goes out through
// the actions or the workspace.
//
// Texts come from the window's AppLocalization, the about row from its
// configuration; the pets' names from the desktop session's snapshot.
// Pickers are combo boxes that elide pets' names to their width; the Dock
// picker always shows the workspace's Dock pet, so a refused switch snaps
// back. The models outlive the page.
// A widget; GUI thread only.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QWidget>

#include <optional>

#include "main-window/companion_settings_model.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace companions {
class CompanionPreferences;
class PetSizeEditor;
}  // namespace companions
namespace design {
class ElidingComboBox;
class KelboForm;
class KelboPage;
}  // namespace design
namespace update {
class UpdateSession;
class UpdateCheckButton;
}  // namespace update

namespace main_window {

class CompanionSoundSettings;
class FollowedStrings;
class HomeDesktop;
class LanguagePicker;

class CompanionSettings : public QWidget {
  Q_OBJECT

 public:
  // Slider positions per point of size.
  static constexpr int kSizeScale = 100;

  // `defaults`: the size editor over the application-wide preferences.
  // `updates`: the session of the update check; none for no button.
  CompanionSettings(companions::PetSizeEditor& defaults, SettingsWorkspace& workspace,
                    HomeDesktop& desktop, SettingsActions actions,
                    update::UpdateSession* updates = nullptr, QWidget* parent = nullptr);
  ~CompanionSettings() override;

  // The preferences the size, click-through and position controls edit,
  // and their size editor.
  companions::CompanionPreferences& edited() const;
  companions::PetSizeEditor& sizeEditor() const;
  // The first running pet with an open runtime, if any.
  SettingsInstance* storagePet() const;
  // The storage problem of the first running pet that has one.
  std::optional<StorageProblem> storageProblem() const;

  CompanionSoundSettings* sound() const { return sound_; }
  LanguagePicker* language() const { return language_; }
  design::ElidingComboBox* targetPicker() const { return target_; }
  QLabel* sizeNumber() const { return sizeNumber_; }
  QPushButton* resetSizeButton() const { return resetSize_; }
  QSlider* sizeSlider() const { return sizeSlider_; }
  QCheckBox* passThroughToggle() const { return passThrough_; }
  QLabel* passRecoveryNote() const { return passRecovery_; }
  QPushButton* positionButton() const { return position_; }
  design::ElidingComboBox* dockPicker() const { return dock_; }
  QLabel* dockNotice() const { return dockNotice_; }
  QLabel* usedBytes() const { return used_; }
  QPushButton* cleanButton() const { return clean_; }
  QLabel* storageNotice() const { return storageNotice_; }
  QLabel* storageEmpty() const { return storageEmpty_; }
  QLabel* storageProblemLabel() const { return storageProblem_; }
  // Why changes to the settings are not being saved; hidden while they are.
  QLabel* unsavedNotice() const { return unsaved_; }
  // The about row's value; hidden without a configuration.
  QLabel* versionText() const { return version_; }
  update::UpdateCheckButton* updateButton() const { return updateButton_; }
  // The section headings, in order.
  QStringList sectionTitles() const;
  bool aboutShown() const;

 private:
  void build(update::UpdateSession* updates);
  QWidget* buildSizeBlock();
  QWidget* buildPassThrough();
  void render();
  void renderTexts();
  void renderUnsaved();
  void renderPickers();
  void renderDesktop();
  void renderStorage();
  void renderAbout();
  void follow();
  void sizeMoved(int position);
  QString petName(int64_t pet) const;

  companions::PetSizeEditor& defaults_;
  SettingsWorkspace& workspace_;
  HomeDesktop& desktop_;
  const SettingsActions actions_;
  FollowedStrings* strings_ = nullptr;
  design::KelboPage* page_ = nullptr;
  design::KelboForm* form_ = nullptr;
  QLabel* unsaved_ = nullptr;
  CompanionSoundSettings* sound_ = nullptr;
  LanguagePicker* language_ = nullptr;
  QLabel* targetTitle_ = nullptr;
  design::ElidingComboBox* target_ = nullptr;
  QLabel* sizeTitle_ = nullptr;
  QLabel* sizeNumber_ = nullptr;
  QPushButton* resetSize_ = nullptr;
  QSlider* sizeSlider_ = nullptr;
  QCheckBox* passThrough_ = nullptr;
  QLabel* passHelp_ = nullptr;
  QLabel* passRecovery_ = nullptr;
  QLabel* positionTitle_ = nullptr;
  QPushButton* position_ = nullptr;
  QLabel* dockTitle_ = nullptr;
  design::ElidingComboBox* dock_ = nullptr;
  QLabel* dockNotice_ = nullptr;
  QWidget* usedRow_ = nullptr;
  QLabel* usedTitle_ = nullptr;
  QLabel* used_ = nullptr;
  QPushButton* clean_ = nullptr;
  QLabel* storageNotice_ = nullptr;
  QLabel* storageEmpty_ = nullptr;
  QLabel* storageProblem_ = nullptr;
  QLabel* storageHelp_ = nullptr;
  QWidget* aboutGroup_ = nullptr;
  QLabel* brandTitle_ = nullptr;
  QLabel* version_ = nullptr;
  update::UpdateCheckButton* updateButton_ = nullptr;
  // The preferences of every running pet, followed until the pets change.
  QList<QMetaObject::Connection> followed_;
  // Set while the slider is moved to the edited size.
  bool showing_ = false;
};

}  // namespace main_window

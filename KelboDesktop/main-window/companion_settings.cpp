/*
 * Builds the settings page once and then redraws it from the models whenever they change. The
 * widgets hold no settings of their own: a user's action goes to the workspace, a size editor or
 * one of the supplied actions, and render() copies the resulting state back into the controls. The
 * size and pass-through controls edit whichever pet the target picker names, or the defaults when
 * it names none. build() must run before the first render(), and follow() must run again when the
 * set of pets may have changed.
 */
#include "main-window/companion_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "companions/companion_preferences.h"
#include "companions/pet_size_editor.h"
#include "design/brand.h"
#include "design/controls/eliding_combo_box.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/system_colors.h"
#include "design/controls/wrapped_label.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/companion_settings_text.h"
#include "main-window/companion_sound_settings.h"
#include "main-window/home_desktop.h"
#include "main-window/language_picker.h"
#include "main-window/login_environment.h"
#include "main-window/settings_notice_text.h"
#include "pet-settings/desktop_pet_size.h"
#include "update/update_views.h"

namespace main_window {
namespace {

using design::CopyKey;
using pet_settings::DesktopPetSize;

constexpr int kNoteSymbolSide = 14;
// The form's sections, in order.
constexpr CopyKey kSections[] = {CopyKey::sound, CopyKey::language, CopyKey::desktop,
                                 CopyKey::entry, CopyKey::storage,  CopyKey::about};

// The secondary colour is worked out from the label's palette once, when the label is made.
QLabel* text(const QFont& font, bool secondary, QWidget* parent = nullptr) {
  auto* label = new design::WrappedLabel(parent);
  label->setFont(font);
  if (secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, design::secondaryColor(palette));
    label->setPalette(palette);
  }
  return label;
}

// A row of a title on the leading side and `content` on the trailing side.
// The title keeps the width of its line: a long value gives way, not it.
QWidget* labelledRow(QLabel* title, QWidget* content) {
  // Minimum makes the size hint the least width the title accepts, so a tight row shrinks the
  // content instead.
  title->setSizePolicy(QSizePolicy::Minimum, title->sizePolicy().verticalPolicy());
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(title);
  layout->addStretch(1);
  layout->addWidget(content);
  return row;
}

// A row of `note` after the symbol of that name, in the secondary colour;
// the row is `note`'s parent, to show and hide with it.
void noted(const char* symbolName, QLabel* note) {
  // The row starts with no parent. The caller reaches it through note->parentWidget() and has to
  // place it in the form, which then owns it.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(static_cast<int>(design::KelboLayout::smallGap));
  auto* symbol = new QLabel;
  symbol->setObjectName(QString::fromLatin1(symbolName));
  const QColor ink = design::secondaryColor(symbol->palette());
  // Drawn at 28 by 28 pixels and marked with a ratio of 2, the symbol takes up 14 by 14 on the
  // page and stays sharp on dense screens.
  QPixmap pixmap = QPixmap::fromImage(design::symbolImage(symbolName, kNoteSymbolSide * 2, ink));
  pixmap.setDevicePixelRatio(2);
  symbol->setPixmap(pixmap);
  symbol->setAlignment(Qt::AlignTop);
  layout->addWidget(symbol);
  layout->addWidget(note, 1);
}

QString qstring(const std::string& text) { return QString::fromStdString(text); }

// Fills a picker with a first row for "none" and one per pet, in place,
// and selects `selected` (the first row when no row carries it). A pet's
// name may be of any length: the picker elides it to the width it is given.
void fillPicker(design::ElidingComboBox& picker, const QString& none,
                const std::vector<std::pair<int64_t, QString>>& pets,
                std::optional<int64_t> selected) {
  // Rewriting the rows moves the current index for a moment; with signals blocked nobody hears of
  // those passing values.
  const QSignalBlocker quiet(&picker);
  // Two pets need three rows. If the picker already has three, their texts and ids are overwritten
  // where they stand; any other count clears and refills it.
  if (picker.count() != static_cast<int>(pets.size()) + 1) {
    picker.clear();
    picker.addEntry(none);
    for (const auto& [id, name] : pets) picker.addEntry(name, QVariant::fromValue(id));
  } else {
    picker.setEntryText(0, none);
    for (size_t i = 0; i < pets.size(); ++i) {
      picker.setEntryText(static_cast<int>(i) + 1, pets[i].second);
      picker.setItemData(static_cast<int>(i) + 1, QVariant::fromValue(pets[i].first));
    }
  }
  // findData gives -1 for an id that no row carries, and the max below turns that into row 0.
  const int row = selected ? picker.findData(QVariant::fromValue(*selected)) : 0;
  picker.setCurrentIndex(std::max(row, 0));
}

// The first row is added without an id, so its data is invalid and it reads as no pet.
std::optional<int64_t> pickedPet(const QComboBox& picker, int row) {
  const QVariant data = picker.itemData(row);
  if (!data.isValid()) return std::nullopt;
  return data.value<int64_t>();
}

}  // namespace

// The workspace, desktop and defaults are kept by reference and must outlive this widget. The
// widgets come first, then the strings, then the connections, because each later step uses what
// the earlier ones made.
CompanionSettings::CompanionSettings(companions::PetSizeEditor& defaults,
                                     SettingsWorkspace& workspace, HomeDesktop& desktop,
                                     SettingsActions actions, update::UpdateSession* updates,
                                     QWidget* parent)
    : QWidget(parent),
      defaults_(defaults),
      workspace_(workspace),
      desktop_(desktop),
      actions_(std::move(actions)) {
  build(updates);
  strings_ = new FollowedStrings(*this, [this] { render(); });
  // The workspace may now hold other pets, so the watched set is renewed before anything is drawn.
  connect(&workspace_, &SettingsWorkspace::changed, this, [this] {
    follow();
    render();
  });
  // The desktop's snapshot supplies only the pets' names here, so redrawing the pickers is enough.
  // It is connected after strings_ is set because renderPickers() does not check for null.
  connect(&desktop_, &HomeDesktop::changed, this, [this] { renderPickers(); });
  follow();
  render();
}

CompanionSettings::~CompanionSettings() = default;

companions::CompanionPreferences& CompanionSettings::edited() const {
  return sizeEditor().preferences();
}

// Looked up afresh on each call, so a handler acts on the pet chosen at that moment. A chosen id
// that is no longer among the workspace's pets falls back to the defaults, as no choice does.
companions::PetSizeEditor& CompanionSettings::sizeEditor() const {
  if (const std::optional<int64_t> pet = workspace_.settingsID()) {
    for (SettingsInstance* instance : workspace_.ordered()) {
      if (instance->id() == *pet) return instance->sizeEditor();
    }
  }
  return defaults_;
}

// The first pet in workspace order with an open runtime stands for the storage section; null when
// none has one.
SettingsInstance* CompanionSettings::storagePet() const {
  for (SettingsInstance* instance : workspace_.ordered()) {
    if (instance->hasOpenRuntime()) return instance;
  }
  return nullptr;
}

// The first problem found in workspace order, which may belong to a different pet than
// storagePet() returns.
std::optional<StorageProblem> CompanionSettings::storageProblem() const {
  for (SettingsInstance* instance : workspace_.ordered()) {
    if (auto problem = instance->storageProblem()) return problem;
  }
  return std::nullopt;
}

// Asks isHidden() and not isVisible(), so a heading still counts while the page itself is off
// screen.
QStringList CompanionSettings::sectionTitles() const {
  QStringList titles;
  for (const auto* heading : form_->column()->findChildren<design::KelboSectionHeading*>()) {
    if (!heading->isHidden()) titles << heading->text();
  }
  return titles;
}

bool CompanionSettings::aboutShown() const { return !aboutGroup_->isHidden(); }

// Sections must be added in the order of kSections: their titles are left empty here and
// renderTexts() fills them in by position. The about section must stay last, as renderAbout()
// finds its heading there.
void CompanionSettings::build(update::UpdateSession* updates) {
  form_ = new design::KelboForm;
  page_ = new design::KelboPage(QString(), QString(), form_, design::KelboPageLayout::form, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);

  // First on the page and on no section's plate: nothing on the page is
  // being kept, not only what one section holds.
  unsaved_ = text(design::KelboTypography::supporting(), true);
  unsaved_->setObjectName(QStringLiteral("settings.unsaved"));
  // noted() gives the label its row, so it has to come before parentWidget() is asked for on the
  // next line.
  noted("exclamationmark.circle", unsaved_);
  form_->addNotice(unsaved_->parentWidget());
  sound_ = new CompanionSoundSettings(workspace_.audio());
  form_->addSection(QString(), {sound_});
  language_ = new LanguagePicker;
  form_->addSection(QString(), {language_});

  targetTitle_ = text(design::KelboTypography::body(), false);
  target_ = new design::ElidingComboBox;
  // activated comes only from the user's choice, not from setCurrentIndex(), so redrawing the
  // picker does not lead back here.
  connect(target_, &QComboBox::activated, this, [this](int row) {
    workspace_.setSettingsID(pickedPet(*target_, row));
    follow();
    render();
  });
  positionTitle_ = text(design::KelboTypography::body(), false);
  position_ = new QPushButton;
  connect(position_, &QPushButton::clicked, this, [this] { actions_.reset(); });
  // The order in this list matters: buildPassThrough() creates passRecovery_ and its row, and the
  // next entry uses them. A braced list is evaluated from left to right.
  form_->addSection(QString(),
                    {labelledRow(targetTitle_, target_), buildSizeBlock(), buildPassThrough(),
                     passRecovery_->parentWidget(), labelledRow(positionTitle_, position_)});

  dockTitle_ = text(design::KelboTypography::body(), false);
  dock_ = new design::ElidingComboBox;
  dock_->setObjectName(QStringLiteral("settings.dockCompanion"));
  connect(dock_, &QComboBox::activated, this, [this](int row) {
    workspace_.setDock(pickedPet(*dock_, row));
    render();
  });
  dockNotice_ = text(design::KelboTypography::supporting(), true);
  form_->addSection(QString(), {labelledRow(dockTitle_, dock_), dockNotice_});

  usedTitle_ = text(design::KelboTypography::body(), false);
  used_ = text(design::KelboTypography::body(), true);
  usedRow_ = labelledRow(usedTitle_, used_);
  clean_ = new QPushButton;
  clean_->setObjectName(QStringLiteral("settings.clean"));
  connect(clean_, &QPushButton::clicked, this, [this] { actions_.clean(); });
  storageNotice_ = text(design::KelboTypography::supporting(), true);
  storageEmpty_ = text(design::KelboTypography::body(), true);
  storageProblem_ = text(design::KelboTypography::body(), true);
  storageProblem_->setObjectName(QStringLiteral("settings.storageProblem"));
  storageHelp_ = text(design::KelboTypography::supporting(), false);
  form_->addSection(
      QString(), {usedRow_, clean_, storageNotice_, storageProblem_, storageEmpty_, storageHelp_});

  brandTitle_ = text(design::KelboTypography::body(), false);
  version_ = text(design::KelboTypography::body(), true);
  QWidget* versionRow = labelledRow(brandTitle_, version_);
  QList<QWidget*> about{versionRow};
  // Without an update session there is no button, and the section holds the version row alone.
  if (updates != nullptr) about << (updateButton_ = new update::UpdateCheckButton(*updates));
  form_->addSection(QString(), about);
  // The row gets its parent from addSection(), so the group can be read only after that call.
  aboutGroup_ = versionRow->parentWidget();
}

QWidget* CompanionSettings::buildSizeBlock() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(static_cast<int>(design::KelboLayout::controlGap));

  auto* heading = new QHBoxLayout;
  sizeTitle_ = text(design::KelboTypography::body(), false);
  sizeNumber_ = text(design::KelboTypography::body(), true);
  resetSize_ = new QPushButton;
  resetSize_->setMinimumHeight(static_cast<int>(design::controlHeight(design::ControlSize::small)));
  // Preview followed by commit, the same path a slider edit takes, on the editor that is current
  // at the click.
  connect(resetSize_, &QPushButton::clicked, this, [this] {
    companions::PetSizeEditor& editor = sizeEditor();
    editor.preview(DesktopPetSize::standard);
    editor.commit();
  });
  heading->addWidget(sizeTitle_);
  heading->addStretch(1);
  heading->addWidget(sizeNumber_);
  heading->addWidget(resetSize_);
  column->addLayout(heading);

  sizeSlider_ = new QSlider(Qt::Horizontal);
  sizeSlider_->setObjectName(QStringLiteral("settings.size"));
  // The slider counts in whole numbers, so a position is the size times kSizeScale. An arrow key
  // thus moves the size by 1 and a page step by 30.
  sizeSlider_->setRange(static_cast<int>(DesktopPetSize::minimum) * kSizeScale,
                        static_cast<int>(DesktopPetSize::maximum) * kSizeScale);
  sizeSlider_->setSingleStep(kSizeScale);
  sizeSlider_->setPageStep(30 * kSizeScale);
  connect(sizeSlider_, &QSlider::valueChanged, this, [this](int position) { sizeMoved(position); });
  // The moves of a drag are only previewed; the release commits the last of them. The render then
  // brings the slider back in line with the saved size, which is not done while it is held.
  connect(sizeSlider_, &QSlider::sliderReleased, this, [this] {
    sizeEditor().commit();
    render();
  });
  column->addWidget(sizeSlider_);
  return block;
}

// Returns the box and its help text only. The recovery note is made here too, but in a row of its
// own that build() places and renderDesktop() shows or hides.
QWidget* CompanionSettings::buildPassThrough() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(static_cast<int>(design::KelboLayout::smallGap));
  passThrough_ = new QCheckBox;
  passThrough_->setObjectName(QStringLiteral("settings.passThrough"));
  // The box shows the model's state: a click only asks for the flip, and
  // the model publishes the result.
  connect(passThrough_, &QCheckBox::clicked, this, [this] {
    {
      // The box has already flipped itself when clicked arrives. With the saved state off, a click
      // ticks it, this unticks it again, and the tick returns only once the model reports the
      // change.
      const QSignalBlocker quiet(passThrough_);
      passThrough_->setChecked(edited().saved().passThrough);
    }
    actions_.togglePass();
  });
  passHelp_ = text(design::KelboTypography::supporting(), true);
  column->addWidget(passThrough_);
  column->addWidget(passHelp_);

  passRecovery_ = text(design::KelboTypography::supporting(), true);
  noted("info.circle", passRecovery_);
  return block;
}

// Every position change previews the size. While the handle is held the commit waits for
// sliderReleased.
void CompanionSettings::sizeMoved(int position) {
  // Set while renderDesktop() moves the slider. Without this check, showing a saved size would
  // count as an edit and write back its rounded value.
  if (showing_) return;
  companions::PetSizeEditor& editor = sizeEditor();
  editor.preview(static_cast<double>(position) / kSizeScale);
  // A key, wheel or page step is an edit of its own.
  if (!sizeSlider_->isSliderDown()) editor.commit();
}

// Drops the old connections first, or each call would add another set and one change would render
// several times. All pets are watched, not just the one being edited, because the storage section
// may show another pet's figures.
void CompanionSettings::follow() {
  for (const QMetaObject::Connection& connection : followed_) disconnect(connection);
  followed_.clear();
  const auto watch = [this](companions::CompanionPreferences& preferences) {
    followed_ << connect(&preferences, &companions::CompanionPreferences::changed, this,
                         [this] { render(); });
  };
  watch(defaults_.preferences());
  for (SettingsInstance* instance : workspace_.ordered()) watch(instance->preferences());
}

// Falls back to the brand name when there is no snapshot yet or it has no record of this pet.
QString CompanionSettings::petName(int64_t pet) const {
  if (const auto& snapshot = desktop_.snapshot()) {
    for (const auto& record : snapshot->pets) {
      if (record.character_id == pet) return qstring(record.name);
    }
  }
  return QString::fromUtf8(design::Brand::name.data(),
                           static_cast<qsizetype>(design::Brand::name.size()));
}

// Redraws the whole page from the current state, so it can be called after any change without
// knowing what changed.
void CompanionSettings::render() {
  if (strings_ == nullptr) return;  // still building
  renderTexts();
  renderUnsaved();
  renderPickers();
  renderDesktop();
  renderStorage();
  renderAbout();
}

void CompanionSettings::renderTexts() {
  const auto t = [this](CopyKey key) { return strings_->text(key); };
  page_->heading()->titleText()->setText(t(CopyKey::settings));
  const auto headings = form_->column()->findChildren<design::KelboSectionHeading*>();
  // Pairs headings with kSections by index and stops at the shorter of the two.
  for (qsizetype i = 0; i < headings.size() && i < qsizetype(std::size(kSections)); ++i) {
    headings[i]->setText(t(kSections[i]));
  }
  targetTitle_->setText(t(CopyKey::companionSettingsTarget));
  target_->setAccessibleName(t(CopyKey::companionSettingsTarget));
  sizeTitle_->setText(t(CopyKey::size));
  resetSize_->setText(t(CopyKey::resetSize));
  sizeSlider_->setAccessibleName(t(CopyKey::size));
  passThrough_->setText(t(CopyKey::passThrough));
  passThrough_->setAccessibleName(t(CopyKey::passThrough));
  passThrough_->setAccessibleDescription(t(CopyKey::passHelp));
  passHelp_->setText(t(CopyKey::passHelp));
  passRecovery_->setText(t(CopyKey::passRecovery));
  positionTitle_->setText(t(CopyKey::position));
  position_->setText(t(CopyKey::reset));
  dockTitle_->setText(t(CopyKey::dockCompanion));
  dock_->setAccessibleName(t(CopyKey::dockCompanion));
  usedTitle_->setText(t(CopyKey::used));
  storageEmpty_->setText(t(CopyKey::storageEmpty));
  storageHelp_->setText(t(CopyKey::storageHelp));
}

// Both pickers list the same pets in workspace order and differ only in their first row and their
// selection.
void CompanionSettings::renderPickers() {
  std::vector<std::pair<int64_t, QString>> pets;
  for (SettingsInstance* instance : workspace_.ordered()) {
    pets.emplace_back(instance->id(), petName(instance->id()));
  }
  fillPicker(*target_, strings_->text(CopyKey::companionDefaults), pets, workspace_.settingsID());
  fillPicker(*dock_, strings_->text(CopyKey::companionDockNone), pets, workspace_.dockID());
  const std::optional<companions::PresentationNotice> notice = workspace_.presentationNotice();
  dockNotice_->setVisible(notice.has_value());
  if (notice) dockNotice_->setText(strings_->text(noticeKey(*notice)));
}

void CompanionSettings::renderDesktop() {
  const companions::CompanionPreferences& preferences = edited();
  const double size = preferences.saved().size;
  sizeNumber_->setText(sizeNumberText(size, QLocale::system()));
  resetSize_->setEnabled(size != DesktopPetSize::standard);
  // While the user holds the handle it is left alone, so a model change cannot pull it from under
  // the pointer.
  if (!sizeSlider_->isSliderDown()) {
    showing_ = true;
    // Rounds because a product may land just under a whole number: 114.9999 would be cut to 114 by
    // the cast alone, while lround gives 115.
    sizeSlider_->setValue(static_cast<int>(std::lround(size * kSizeScale)));
    showing_ = false;
  }
  {
    const QSignalBlocker quiet(passThrough_);
    passThrough_->setChecked(preferences.saved().passThrough);
  }
  passRecovery_->parentWidget()->setVisible(preferences.saved().passThrough);
  // Resetting the position is offered only while the edited preferences report a phase other than
  // idle.
  position_->setEnabled(preferences.phase() != companions::CompanionPhase::idle);
}

void CompanionSettings::renderUnsaved() {
  const platform::files::WriteRefusal refusal = workspace_.settingsRefusal();
  // The whole row is switched, so the symbol goes with the text. The text is set even when there
  // is no refusal, which does not show because the row is hidden.
  unsaved_->parentWidget()->setVisible(refusal != platform::files::WriteRefusal::none);
  unsaved_->setText(strings_->text(refusal == platform::files::WriteRefusal::readOnly
                                       ? CopyKey::settingsUnsavedReadOnly
                                       : CopyKey::settingsUnsavedFull));
}

// The figures come from the pet with an open runtime, but a problem may come from any pet, so both
// can show at once. The empty text appears only when there are neither figures nor a problem.
void CompanionSettings::renderStorage() {
  SettingsInstance* pet = storagePet();
  const companions::CompanionPreferences* preferences = pet ? &pet->preferences() : nullptr;
  // True only when there is a pet and it has stats; the code below relies on this before it
  // dereferences either.
  const bool shown = preferences && preferences->stats().has_value();
  usedRow_->setVisible(shown);
  clean_->setVisible(shown);
  const std::optional<StorageProblem> problem = storageProblem();
  storageProblem_->setVisible(problem.has_value());
  if (problem) storageProblem_->setText(storageProblemText(*this, *problem));
  storageEmpty_->setVisible(!shown && !problem);
  storageNotice_->setVisible(shown && preferences->storageNotice().has_value());
  if (!shown) return;
  // The strings may be absent, in which case the byte count is formatted for the system's locale.
  const design::AppLocalization* strings = strings_->strings();
  used_->setText(byteCountText(preferences->stats()->usedBytes,
                               strings ? strings->locale() : design::InterfaceLocale::system()));
  clean_->setText(strings_->text(preferences->cleaning() ? CopyKey::cleaning : CopyKey::clean));
  // Disabled while a cleaning runs, so a second one cannot be started from here.
  clean_->setEnabled(!preferences->cleaning());
  if (preferences->storageNotice()) {
    storageNotice_->setText(strings_->text(noticeKey(*preferences->storageNotice())));
  }
}

void CompanionSettings::renderAbout() {
  const app_base::AppConfiguration* configuration = design::UiEnvironment(*this).appConfiguration();
  const auto headings = form_->column()->findChildren<design::KelboSectionHeading*>();
  // The last heading is the about section's. It and its group are hidden together when the
  // environment has no configuration.
  headings.back()->setVisible(configuration != nullptr);
  aboutGroup_->setVisible(configuration != nullptr);
  if (!configuration) return;
  brandTitle_->setText(QString::fromUtf8(design::Brand::name.data(),
                                         static_cast<qsizetype>(design::Brand::name.size())));
  // A version of 1.2 with build number 34 reads as "1.2 (34)".
  version_->setText(qstring(configuration->version) + QStringLiteral(" (") +
                    qstring(configuration->buildNumber) + QLatin1Char(')'));
}

}  // namespace main_window

#include "main-window/companion_settings.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "companions/companion_preferences.h"
#include "companions/pet_size_editor.h"
#include "design/controls/controls_test_support.h"
#include "design/controls/eliding_combo_box.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/shown_text_test_support.h"
#include "design/ui_environment.h"
#include "main-window/companion_sound_settings.h"
#include "main-window/home_desktop.h"
#include "main-window/language_picker.h"
#include "platform/settings/settings_file.h"
#include "presentation/companion_audio_session.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using companions::CompanionPhase;
using companions::CompanionPreferences;
using companions::PetSizeEditor;
using companions::SavedPreferences;

// A pet made of real preferences, with its runtime state and storage problem as plain fields. The
// interface hands out non-const references from const accessors, hence the mutable members.
class StateInstance : public SettingsInstance {
 public:
  explicit StateInstance(int64_t id) : id_(id) {}
  int64_t id() const override { return id_; }
  CompanionPreferences& preferences() const override { return preferences_; }
  PetSizeEditor& sizeEditor() const override { return size_; }
  bool hasOpenRuntime() const override { return open; }
  std::optional<StorageProblem> storageProblem() const override { return problem; }

  bool open = false;
  std::optional<StorageProblem> problem;

 private:
  int64_t id_;
  mutable CompanionPreferences preferences_{SavedPreferences{}};
  // Holds on to `preferences_`, so it has to be declared after it.
  mutable PetSizeEditor size_{preferences_};
};

// Keeps the workspace's values in public fields. The setters, start() and stop() emit `changed`
// themselves; after a direct assignment the test has to.
class StateWorkspace : public SettingsWorkspace {
 public:
  std::optional<int64_t> settingsID() const override { return settings; }
  void setSettingsID(std::optional<int64_t> pet) override {
    settings = pet;
    emit changed();
  }
  std::optional<int64_t> dockID() const override { return dock; }
  void setDock(std::optional<int64_t> pet) override {
    // Recorded before the refusal is looked at, so a refused request is listed as well.
    dockCalls.push_back(pet);
    if (refuseDock) {
      notice = companions::PresentationNotice::dockSwitchFailed;
    } else {
      dock = pet;
    }
    // Sent after a refusal too: `dock` is then unchanged, and this signal is what makes the page
    // put its picker back.
    emit changed();
  }
  // The map iterates by key, which gives the ascending ids the interface promises and the pickers'
  // rows rely on.
  std::vector<SettingsInstance*> ordered() const override {
    std::vector<SettingsInstance*> pets;
    for (const auto& [id, pet] : instances) pets.push_back(pet.get());
    return pets;
  }
  std::optional<companions::PresentationNotice> presentationNotice() const override {
    return notice;
  }
  presentation::CompanionAudioSession& audio() const override { return audioSession; }
  platform::files::WriteRefusal settingsRefusal() const override { return refusal; }

  StateInstance& start(int64_t id) {
    // Starting an id again replaces its pet, so a reference returned earlier for that id is then
    // dangling.
    auto& pet = instances[id] = std::make_unique<StateInstance>(id);
    emit changed();
    return *pet;
  }
  void stop(int64_t id) {
    // The pet is gone before the signal goes out, and `settings` may still name it: falling back
    // to the defaults is left to the page.
    instances.erase(id);
    emit changed();
  }

  std::optional<int64_t> settings;
  std::optional<int64_t> dock;
  bool refuseDock = false;
  std::vector<std::optional<int64_t>> dockCalls;
  std::optional<companions::PresentationNotice> notice;
  platform::files::WriteRefusal refusal = platform::files::WriteRefusal::none;
  std::map<int64_t, std::unique_ptr<StateInstance>> instances;
  mutable presentation::CompanionAudioSession audioSession{nullptr};
};

// Serves whatever snapshot a test assigns; the test emits `changed` afterwards. Requests to
// select, play or stop a pet do nothing.
class StateDesktop : public HomeDesktop {
 public:
  const std::optional<engine_bridge::DesktopSnapshot>& snapshot() const override { return state; }
  bool loading() const override { return false; }
  bool stale() const override { return false; }
  bool failed() const override { return false; }
  void select(int64_t) override {}
  void play(int64_t) override {}
  void stop(int64_t) override {}
  void retry(int64_t) override {}
  void refresh() override {}

  std::optional<engine_bridge::DesktopSnapshot> state;
};

engine_bridge::DesktopSnapshot snapshotNaming(const std::map<int64_t, std::string>& names) {
  engine_bridge::DesktopSnapshot snapshot;
  for (const auto& [id, name] : names) {
    engine_bridge::DesktopPet pet;
    pet.character_id = id;
    pet.name = name;
    snapshot.pets.push_back(pet);
  }
  return snapshot;
}

// Preferences with the given size and click-through, everything else as in a default
// SavedPreferences.
SavedPreferences sized(double size, bool passThrough = false) {
  SavedPreferences saved;
  saved.size = size;
  saved.passThrough = passThrough;
  return saved;
}

// Opens the page anew for each test. Members go in reverse order of declaration: the window, and
// the page it owns, before the models the page refers to, and those before the final settling of
// the event loop.
class CompanionSettingsTest : public ::testing::Test {
 protected:
  // Connected once here and not in open(), which some tests run a second time: a second connection
  // would list every edit of the defaults twice.
  CompanionSettingsTest() { record(defaultSize); }
  void SetUp() override { open(); }

  // What the page's size edits do to the model, in `calls`.
  void record(PetSizeEditor& editor) {
    // QString::number() writes a whole double without decimals, so a preview of 311.0 reads
    // "preview 311".
    QObject::connect(&editor, &PetSizeEditor::previewed,
                     [this](double size) { calls.push_back("preview " + QString::number(size)); });
    QObject::connect(&editor, &PetSizeEditor::committed,
                     [this](double size) { calls.push_back("commit " + QString::number(size)); });
  }

  void open(std::shared_ptr<const app_base::AppConfiguration> configuration = {}) {
    // On a second call this deletes the previous window and its page, so widget pointers taken
    // from that page must not be used afterwards.
    window = std::make_unique<QWidget>();
    // Has to come before the page is created, since the page takes its texts and its configuration
    // from the window's environment.
    design::UiEnvironment::install(
        *window, {.strings = strings.get(), .appConfiguration = std::move(configuration)});
    SettingsActions actions{
        .togglePass = [this] { calls.push_back("togglePass"); },
        .reset = [this] { calls.push_back("reset"); },
        .clean = [this] { calls.push_back("clean"); },
    };
    page = new CompanionSettings(defaultSize, workspace, desktop, actions, nullptr, window.get());
    window->resize(820, 580);
    window->show();
    // Lets the layout run, so that widgets have their real sizes when a test measures, drags or
    // grabs them.
    testing_support::settle();
  }
  // Opens the page with its language stored in a settings file in `folder`.
  std::shared_ptr<platform::settings::SettingsFile> openStoringLanguageIn(
      const QTemporaryDir& folder) {
    auto stored = std::make_shared<platform::settings::SettingsFile>(
        folder.filePath("settings.ini").toStdString());
    // Replaces the localization the current page was built with, which is why open() follows at
    // once and builds a page on the new one. The language list is fixed to English, so the literal
    // texts hold on every machine.
    strings =
        std::make_unique<design::AppLocalization>(stored, std::filesystem::path(KELBO_RESOURCES),
                                                  [] { return std::vector<std::string>{"en"}; });
    open();
    return stored;
  }
  // The rows' whole texts.
  QStringList pickerRows(design::ElidingComboBox* picker) const {
    QStringList rows;
    // itemText() may hold a name already shortened to the picker's width; entryText() gives it
    // whole.
    for (int row = 0; row < picker->count(); ++row) rows << picker->entryText(row);
    return rows;
  }
  void choose(QComboBox* picker, int row) {
    picker->setCurrentIndex(row);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // choice is completed by hand.
    emit picker->activated(row);
  }
  QString text(design::CopyKey key) const { return strings->text(key); }
  // Asks whether the widget would show within the window, so neither scrolling nor the state of
  // the window itself matters.
  bool shown(QWidget* widget) const { return widget->isVisibleTo(window.get()); }

  // Last to go: lets the audio session's cancelled save finish.
  testing_support::SettleOnExit settleOnExit;
  // Built without a settings file; tests that look at the stored language use
  // openStoringLanguageIn() instead.
  std::unique_ptr<design::AppLocalization> strings =
      std::make_unique<design::AppLocalization>(nullptr, std::filesystem::path(KELBO_RESOURCES),
                                                [] { return std::vector<std::string>{"en"}; });
  CompanionPreferences defaults{true, nullptr};
  PetSizeEditor defaultSize{defaults};
  StateWorkspace workspace;
  StateDesktop desktop;
  QStringList calls;
  std::unique_ptr<QWidget> window;
  CompanionSettings* page = nullptr;
};

TEST_F(CompanionSettingsTest, WithNoRunningPetTheControlsActOnTheDefaults) {
  EXPECT_EQ(pickerRows(page->targetPicker()),
            QStringList{text(design::CopyKey::companionDefaults)});
  EXPECT_EQ(pickerRows(page->dockPicker()), QStringList{"None"});
  EXPECT_TRUE(shown(page->storageEmpty()));
  EXPECT_EQ(page->storageEmpty()->text(), "Storage use appears once a pet is running.");
  EXPECT_FALSE(shown(page->cleanButton()));
  EXPECT_EQ(&page->edited(), &defaults);
  EXPECT_FALSE(page->positionButton()->isEnabled());
  // The standard size of 300 points at 100 positions a point: the slider stands at 30000.
  EXPECT_EQ(page->sizeSlider()->value(), 300 * CompanionSettings::kSizeScale);
}

TEST_F(CompanionSettingsTest, TheTargetPickerChoosesTheEditedPetAndFallsBackWhenItStops) {
  desktop.state = snapshotNaming({{3, "Mochi"}});
  emit desktop.changed();
  // start() has already fired `changed` by the time the size is saved, so the page learns of 410.7
  // from the pet's own preferences.
  workspace.start(3).preferences().setSaved(sized(410.7));
  workspace.start(7);
  // Row 0 is the defaults and the pets follow by id. Pet 7 is not in the snapshot and shows under
  // the fallback name.
  EXPECT_EQ(pickerRows(page->targetPicker()),
            (QStringList{text(design::CopyKey::companionDefaults), "Mochi", "KELBO"}));
  EXPECT_EQ(pickerRows(page->dockPicker()), (QStringList{"None", "Mochi", "KELBO"}));

  choose(page->targetPicker(), 1);
  EXPECT_EQ(workspace.settings, 3);
  EXPECT_EQ(&page->edited(), &workspace.instances[3]->preferences());
  // The number drops the fraction, 410.7 showing as 410, while the slider keeps it as position
  // 41070.
  EXPECT_EQ(page->sizeNumber()->text(), QLocale::system().toString(410));
  EXPECT_EQ(page->sizeSlider()->value(), 41070);

  // The pet's own changes show at once.
  workspace.instances[3]->preferences().setPhase(CompanionPhase::playing);
  EXPECT_TRUE(page->positionButton()->isEnabled());
  page->positionButton()->click();
  EXPECT_EQ(calls, QStringList{"reset"});

  workspace.stop(3);
  // `settings` still holds 3. An id without a running pet has to count as the defaults, or the
  // page would edit preferences that no longer exist.
  EXPECT_EQ(&page->edited(), &defaults);
  EXPECT_EQ(page->targetPicker()->currentIndex(), 0);
  EXPECT_EQ(page->sizeNumber()->text(), QLocale::system().toString(300));
  EXPECT_FALSE(page->positionButton()->isEnabled());
}

TEST_F(CompanionSettingsTest, TheSizeControlsEditTheChosenPetAndLeaveTheDefaults) {
  StateInstance& pet = workspace.start(3);
  pet.preferences().setSaved(sized(410.7));
  record(pet.sizeEditor());
  choose(page->targetPicker(), 1);
  EXPECT_EQ(&page->sizeEditor(), &pet.sizeEditor());

  QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(page->sizeSlider(), &key);
  page->resetSizeButton()->click();
  // One point up from 410.7 is 411.7, and the edit arrives as the whole size 412. A key press and
  // a click on the reset button are each a finished edit, so each previews and commits at once.
  EXPECT_EQ(calls, (QStringList{"preview 412", "commit 412", "preview 300", "commit 300"}));
  EXPECT_EQ(pet.preferences().saved().size, 300);
  EXPECT_EQ(defaults.saved(), SavedPreferences{});
}

// The comparison is with the exact size, not the rounded one: 299.99 rounds to 300 and still
// leaves something to reset.
TEST_F(CompanionSettingsTest, ResetSizeIsOffAtExactlyTheStandardSize) {
  struct Case {
    double size;
    bool enabled;
  };
  for (const Case& c : {Case{300, false}, Case{301, true}, Case{299.99, true}, Case{180, true}}) {
    defaults.setSaved(sized(c.size));
    EXPECT_EQ(page->resetSizeButton()->isEnabled(), c.enabled) << c.size;
  }
  // Works because the last case left the size at 180; click() on a disabled button does nothing.
  page->resetSizeButton()->click();
  EXPECT_EQ(calls, (QStringList{"preview 300", "commit 300"}));
}

TEST_F(CompanionSettingsTest, TheSliderSetsEveryChangeAndCommitsWhereAnEditEnds) {
  QSlider* slider = page->sizeSlider();
  // Taking hold of the handle is not yet an edit: nothing may be previewed until it moves.
  slider->setSliderDown(true);
  EXPECT_TRUE(calls.isEmpty());
  // Position 31050 is 310.5 points, which is previewed as 311.
  slider->setSliderPosition(31050);
  slider->setSliderPosition(32000);
  // The model moving meanwhile leaves the handle under the pointer.
  defaults.setSaved(sized(400));
  EXPECT_EQ(slider->sliderPosition(), 32000);
  slider->setSliderDown(false);
  // The release commits what the preferences hold by then, 400, and not the 320 under the handle.
  // After that the slider may follow the model again, to 40000.
  EXPECT_EQ(calls, (QStringList{"preview 311", "preview 320", "commit 400"}));
  EXPECT_EQ(slider->value(), 40000);

  calls.clear();
  // Without a drag there is no release to wait for, so the one key press has to bring the commit
  // as well.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(slider, &key);
  EXPECT_EQ(calls, (QStringList{"preview 401", "commit 401"}));
}

TEST_F(CompanionSettingsTest, AMouseDragOfTheSliderCommitsOnceAtItsRelease) {
  QSlider* slider = page->sizeSlider();
  // (300 - 180) / (480 - 180) is 2/5 of the width. The press has to land on the handle, because a
  // press on the groove would not begin a drag of it.
  const QPoint handle(slider->width() * 2 / 5, slider->height() / 2);  // 300 of 180...480
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle);
  for (int dx = 8; dx <= 40; dx += 8) QTest::mouseMove(slider, handle + QPoint(dx, 0));
  // Released where the last move ended, so the release itself adds no new size.
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle + QPoint(40, 0));
  ASSERT_GE(calls.size(), 2);
  EXPECT_EQ(calls.filter("commit ").size(), 1);
  EXPECT_TRUE(calls.back().startsWith("commit "));
  for (qsizetype i = 0; i + 1 < calls.size(); ++i) EXPECT_TRUE(calls[i].startsWith("preview "));
  // Leaves out the final commit and checks that no preview repeats: moves that round to the same
  // whole size may preview it only once.
  EXPECT_EQ(calls.size() - 1, QSet<QString>(calls.begin(), calls.end() - 1).size());
}

// The action here only records the call and flips nothing. The checkbox, which Qt toggles on a
// click, must therefore be back at the stored value, in both directions.
TEST_F(CompanionSettingsTest, TheToggleAsksForTheFlipOnceAndShowsTheModel) {
  for (bool stored : {false, true}) {
    defaults.setSaved(sized(300, stored));
    calls.clear();
    page->passThroughToggle()->click();
    EXPECT_EQ(calls, QStringList{"togglePass"}) << stored;
    EXPECT_EQ(page->passThroughToggle()->isChecked(), stored);
    EXPECT_EQ(shown(page->passRecoveryNote()), stored);
  }
  // The loop ended with click-through on, so this checks that a change of the model alone unticks
  // the box.
  defaults.setSaved(sized(300, false));
  EXPECT_FALSE(page->passThroughToggle()->isChecked());
  EXPECT_EQ(page->passThroughToggle()->objectName(), "settings.passThrough");
  EXPECT_EQ(page->passThroughToggle()->accessibleName(), "Click-Through");
  EXPECT_FALSE(page->passThroughToggle()->accessibleDescription().isEmpty());
}

// A pet that cannot be prepared for lack of storage says why in the storage
// section, in place of the hint that waits for a running pet.
TEST_F(CompanionSettingsTest, StorageTellsWhyAPetCannotBePrepared) {
  // Pet 2 has no problem: the page has to look past it to pet 4, the first that has one.
  workspace.start(2);
  StateInstance& full = workspace.start(4);
  // 600u << 20 is 629,145,600 bytes, which the text gives as 600 MB, counting 1,048,576 bytes to
  // the megabyte.
  full.problem = StorageProblem{false, "/home/user/.local/share/app.kelbo.desktop", 600u << 20};
  emit workspace.changed();
  ASSERT_TRUE(shown(page->storageProblemLabel()));
  EXPECT_FALSE(shown(page->storageEmpty()));
  EXPECT_EQ(page->storageProblemLabel()->text(),
            "There isn't enough free space to prepare this pet. Free up 600 MB on the disk that "
            "holds /home/user/.local/share/app.kelbo.desktop.");
  // Only brings the label into the picture saved below; the checks do not depend on it.
  if (auto* area = page->findChild<QScrollArea*>()) {
    area->ensureWidgetVisible(page->storageProblemLabel());
  }
  testing_support::settle();
  window->grab().save(QString(KELBO_SCREENSHOTS) + "/settings-storage.png");

  // With the read-only flag set the text names the folder alone, and the byte count of 0 plays no
  // part.
  full.problem = StorageProblem{true, "/media/data/kelbo", 0};
  emit workspace.changed();
  EXPECT_EQ(page->storageProblemLabel()->text(),
            "This pet can't be prepared because the folder /media/data/kelbo is read-only.");
  full.problem.reset();
  emit workspace.changed();
  EXPECT_FALSE(shown(page->storageProblemLabel()));
  // Neither pet has an open runtime, so with the problem gone the hint has its place back.
  EXPECT_TRUE(shown(page->storageEmpty()));
}

// Changes the settings file cannot take are told at the top of the page,
// with the reason, until a write succeeds.
TEST_F(CompanionSettingsTest, ThePageSaysWhyChangesAreNotBeingSaved) {
  using platform::files::WriteRefusal;
  EXPECT_FALSE(shown(page->unsavedNotice()));
  const std::pair<WriteRefusal, QString> cases[] = {
      {WriteRefusal::full,
       "Changes to your settings aren't being saved because the disk is full. They'll be saved "
       "as soon as there's room."},
      {WriteRefusal::readOnly,
       "Changes to your settings aren't being saved because the disk is read-only. They'll be "
       "saved as soon as the disk accepts changes."},
  };
  for (const auto& [refusal, text] : cases) {
    workspace.refusal = refusal;
    emit workspace.changed();
    // Asserted, since the text of a hidden label could be left over from the case before.
    ASSERT_TRUE(shown(page->unsavedNotice()));
    EXPECT_EQ(page->unsavedNotice()->text(), text);
  }
  testing_support::settle();
  window->grab().save(QString(KELBO_SCREENSHOTS) + "/settings-unsaved.png");
  workspace.refusal = WriteRefusal::none;
  emit workspace.changed();
  EXPECT_FALSE(shown(page->unsavedNotice()));
}

// The notice is about the whole page: it stands first, above every section
// and on none of their plates (it once stood on the sound section's), its
// lines all showing, in every language down to a narrow page.
TEST_F(CompanionSettingsTest, TheUnsavedNoticeStandsOnItsOwnAboveEverySection) {
  workspace.refusal = platform::files::WriteRefusal::readOnly;
  emit workspace.changed();
  // What holds the notice among the headings and plates of the form.
  QWidget& column = *page->findChild<design::KelboSectionHeading*>()->parentWidget();
  // Positions are compared below through geometry(), which is relative to the parent, so the
  // notice is first traced up to its ancestor that is a sibling of the headings and plates.
  QWidget* holder = page->unsavedNotice();
  while (holder->parentWidget() != &column) holder = holder->parentWidget();
  QWidget& notice = *holder;
  for (const char* language : design::testing::kCutTextLanguages) {
    SCOPED_TRACE(language);
    strings->select(QString::fromLatin1(language));
    for (int width : {820, 560}) {
      SCOPED_TRACE(width);
      window->resize(width, 580);
      testing_support::settle();
      ASSERT_TRUE(shown(&notice));
      EXPECT_EQ(page->unsavedNotice()->text(), text(design::CopyKey::settingsUnsavedReadOnly));
      int sections = 0;
      for (QWidget* other : column.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden widgets are skipped because the layout does not place them and their geometry
        // means nothing.
        if (other == &notice || !shown(other)) continue;
        // Headings and plates alike lie below it.
        EXPECT_GT(other->geometry().top(), notice.geometry().bottom())
            << other->metaObject()->className();
        sections += qobject_cast<design::KelboSectionHeading*>(other) ? 1 : 0;
      }
      // Five sections, as there is no configuration and so no about section. The count also proves
      // that the loop above compared something.
      EXPECT_EQ(sections, 5);
      design::testing::expectNoLineCut(*page->unsavedNotice(), &column);
    }
    window->resize(820, 580);
    testing_support::settle();
    window->grab().save(QString(KELBO_SCREENSHOTS) + "/settings-unsaved-" + language + ".png");
  }
}

TEST_F(CompanionSettingsTest, StorageFollowsTheFirstPetWithAnOpenRuntime) {
  StateInstance& closed = workspace.start(2);
  // Pet 2 has the lowest id and a figure to show, but no open runtime, so it must be passed over.
  closed.preferences().setStats(engine_bridge::StorageStats{.usedBytes = 5});
  StateInstance& first = workspace.start(4);
  // Assigning `open` signals nothing; the page sees it at the next `changed`, which start(9)
  // sends.
  first.open = true;
  StateInstance& later = workspace.start(9);
  later.open = true;
  later.preferences().setStats(engine_bridge::StorageStats{.usedBytes = 1 << 20});
  // The edited pet does not decide the storage section: pet 9 is chosen and has 1 MB in use, yet
  // pet 4 comes first and has no figure so far, so the hint stays.
  workspace.setSettingsID(9);
  EXPECT_TRUE(shown(page->storageEmpty()));
  EXPECT_FALSE(shown(page->usedBytes()));

  // Zero bytes in use is a figure, unlike no stats at all: it replaces the hint and reads "Zero
  // KB".
  first.preferences().setStats(engine_bridge::StorageStats{.usedBytes = 0});
  EXPECT_FALSE(shown(page->storageEmpty()));
  EXPECT_EQ(page->usedBytes()->text(), "Zero KB");
  EXPECT_EQ(page->cleanButton()->text(), "Clean Up");
  page->cleanButton()->click();
  EXPECT_EQ(calls, QStringList{"clean"});

  first.preferences().setCleaning(true);
  EXPECT_FALSE(page->cleanButton()->isEnabled());
  EXPECT_EQ(page->cleanButton()->text(), strings->text(design::CopyKey::cleaning));
  EXPECT_FALSE(shown(page->storageNotice()));
  first.preferences().setCleaning(false);
  first.preferences().setStorageNotice(companions::StorageNotice::cleanedUp);
  EXPECT_TRUE(page->cleanButton()->isEnabled());
  EXPECT_TRUE(shown(page->storageNotice()));
  EXPECT_EQ(page->storageNotice()->text(), strings->text(design::CopyKey::cleanDone));
}

TEST_F(CompanionSettingsTest, TheDockPickerShowsTheWorkspacesDockPetSoARefusalSnapsBack) {
  workspace.start(3);
  workspace.start(5);
  // Rows are "None", pet 3, pet 5, so row 2 asks for pet 5.
  choose(page->dockPicker(), 2);
  EXPECT_EQ(workspace.dockCalls, (std::vector<std::optional<int64_t>>{5}));
  EXPECT_EQ(page->dockPicker()->currentIndex(), 2);
  EXPECT_FALSE(shown(page->dockNotice()));

  workspace.refuseDock = true;
  choose(page->dockPicker(), 1);
  // choose() moved the picker to row 1 itself. It is back at row 2 only because the page rendered
  // the workspace's Dock pet again after the refusal.
  EXPECT_EQ(page->dockPicker()->currentIndex(), 2);
  EXPECT_TRUE(shown(page->dockNotice()));
  EXPECT_EQ(page->dockNotice()->text(), strings->text(design::CopyKey::displaySwitchFailed));
}

TEST_F(CompanionSettingsTest, ChoosingALanguageStoresItAndSwitchesThePage) {
  QTemporaryDir folder;
  auto stored = openStoringLanguageIn(folder);
  QComboBox* menu = page->language()->menu();
  // The menu's rows follow the order of tags(), so a tag's index is also its row.
  const int japanese = LanguagePicker::tags().indexOf("ja");
  choose(menu, japanese);
  EXPECT_EQ(stored->text(design::AppLocalization::kSelectionKey), "ja");
  EXPECT_EQ(page->sectionTitles().front(), strings->text(design::CopyKey::sound));
  // Guards the line before it, which would also hold if both texts had stayed English.
  EXPECT_NE(page->sectionTitles().front(), "Sound");
  EXPECT_EQ(page->sound()->slider()->accessibleName(), strings->text(design::CopyKey::volume));
  EXPECT_EQ(menu->currentIndex(), japanese);

  // The pickers widen for a longer text than the one they were shown with.
  choose(menu, LanguagePicker::tags().indexOf("es"));
  testing_support::settle();
  auto* dock = page->findChild<QComboBox*>(QStringLiteral("settings.dockCompanion"));
  ASSERT_NE(dock, nullptr);
  // A plain combo box with the same font and rows, never shown, whose size hint is the width its
  // longest row needs. The Dock picker must be at least that wide after the switch.
  QComboBox fitted;
  fitted.setFont(dock->font());
  for (int row = 0; row < dock->count(); ++row) fitted.addItem(dock->itemText(row));
  EXPECT_GE(dock->width(), fitted.sizeHint().width()) << dock->itemText(0).toStdString();
}

// A name of 200 characters, emoji among them, as the service allows.
QString longName() {
  QString name;
  while (name.size() < 200) name += QString::fromUtf8("Zo\u00eb \U0001F436 Wunderbar ");
  // Lengths are in UTF-16 units: each round adds 17, the emoji taking two, so twelve rounds make
  // 204. The cut at 200 falls inside the last word and not between the emoji's two halves.
  return name.left(200);
}

TEST_F(CompanionSettingsTest, ALongNameIsElidedInThePickersAndTheirListsAndSqueezesNoTitle) {
  const QString name = longName();
  desktop.state = snapshotNaming({{3, name.toStdString()}});
  emit desktop.changed();
  workspace.start(3);
  choose(page->targetPicker(), 1);
  // No layout ties the page to the window, so it gets its size explicitly.
  page->resize(window->size());
  testing_support::settle();
  window->grab().save(QString(KELBO_SCREENSHOTS) + "/settings-long-name.png");

  // One and a half line heights lies between one line and two, so a title that wrapped comes out
  // above it.
  const int oneLine = QFontMetrics(page->dockNotice()->font()).lineSpacing() * 3 / 2;
  for (design::ElidingComboBox* picker : {page->targetPicker(), page->dockPicker()}) {
    SCOPED_TRACE(picker->accessibleName().toStdString());
    EXPECT_EQ(picker->entryText(1), name);
    EXPECT_EQ(picker->itemData(1, Qt::ToolTipRole).toString(), name);
    const QString shown = picker->itemText(1);
    // U+2026 is the ellipsis that marks a shortened text.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(picker->fontMetrics().horizontalAdvance(shown), picker->shownTextWidth());
    // The picker stays inside its row, beside its title, which keeps its
    // one line.
    QWidget* row = picker->parentWidget();
    auto* title = row->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    // QRect::right() is the last pixel inside the rectangle, hence the row's width less one.
    EXPECT_LE(picker->geometry().right(), row->width() - 1);
    EXPECT_GT(picker->x(), title->geometry().right());
    EXPECT_GE(title->width(), title->sizeHint().width());
    EXPECT_LT(title->heightForWidth(title->width()), oneLine);
    EXPECT_LE(picker->mapTo(page, QPoint(picker->width(), 0)).x(), page->width());

    // Its list is about as wide as the box and stays on the screen.
    picker->showPopup();
    testing_support::settle();
    // The list opens in a top-level window of its own, which is the one to measure. For the same
    // reason the picture below is taken of the screen and not of the page.
    const QWidget* list = picker->view()->window();
    ASSERT_TRUE(list->isVisible());
    EXPECT_LT(list->width(), picker->width() * 3 / 2);
    EXPECT_TRUE(picker->screen()->availableGeometry().contains(list->geometry()));
    picker->screen()->grabWindow(0).save(QString(KELBO_SCREENSHOTS) + "/settings-long-name-" +
                                         (picker == page->dockPicker() ? "dock" : "target") +
                                         "-list.png");
    picker->hidePopup();
  }

  // A narrower window shortens the shown name, a wider one lengthens it.
  const QString wide = page->dockPicker()->itemText(1);
  page->resize(620, 580);
  testing_support::settle();
  EXPECT_LT(page->dockPicker()->itemText(1).size(), wide.size());
  page->resize(820, 580);
  testing_support::settle();
  // The whole name must be kept and shortened afresh for each width. Shortening the shown text
  // again would lose the letters dropped at 620 for good.
  EXPECT_EQ(page->dockPicker()->itemText(1), wide);
}

// The picture of a widget's area within the page's window.
QImage areaOf(QWidget& window, QWidget& widget) {
  const QImage picture = window.grab().toImage();
  const QRect area(widget.mapTo(&window, QPoint()), widget.size());
  return picture.copy(area.intersected(window.rect()));
}

TEST_F(CompanionSettingsTest, TheNoteShowsOnlyWhileClickThroughIsOnAndMutingChangesTheIcon) {
  defaults.setSaved(sized(300, true));
  testing_support::settle();
  // The note's parent is compared, as the note itself is hidden in the second picture.
  QWidget& note = *page->passRecoveryNote()->parentWidget();
  const QImage withNote = areaOf(*window, note);
  // Without this, an empty picture would make the comparison below succeed for nothing.
  EXPECT_FALSE(withNote.isNull());
  defaults.setSaved(sized(300, false));
  testing_support::settle();
  EXPECT_NE(areaOf(*window, note), withNote);

  QWidget& mute = *page->sound()->muteButton();
  const QImage audible = areaOf(*window, mute);
  // Muted through the session and not by a click, so the icon has to follow the model.
  workspace.audio().toggleMute();
  testing_support::settle();
  EXPECT_NE(areaOf(*window, mute), audible);
  window->grab().save(QString(KELBO_SCREENSHOTS) + "/settings-muted.png");
}

TEST_F(CompanionSettingsTest, SectionsInOrderAndTheAboutRowOnlyWithAConfiguration) {
  EXPECT_EQ(page->sectionTitles(), (QStringList{"Sound", "Language", text(design::CopyKey::desktop),
                                                text(design::CopyKey::entry), "Storage"}));
  EXPECT_FALSE(page->aboutShown());

  auto configuration = std::make_shared<app_base::AppConfiguration>();
  configuration->version = "1.4.2";
  configuration->buildNumber = "318";
  // The configuration is read from the window's environment, so the page is opened again with one
  // in place.
  open(configuration);
  EXPECT_TRUE(page->aboutShown());
  EXPECT_EQ(page->sectionTitles().size(), 6);
  EXPECT_EQ(page->versionText()->text(), "1.4.2 (318)");
}

// The wheel over each slider and picker of the page, focused or not,
// scrolls the page and changes nothing: no value, no saved setting, no
// size edit, no chosen pet, Dock pet or language.
TEST_F(CompanionSettingsTest, TheWheelOverEverySliderAndPickerScrollsThePageAndChangesNothing) {
  QTemporaryDir folder;
  auto stored = openStoringLanguageIn(folder);
  desktop.state = snapshotNaming({{3, "Mochi"}, {7, "Pebble"}});
  emit desktop.changed();
  workspace.start(3);
  workspace.start(7);
  // Beside the sidebar in the smallest window.
  page->resize(594, 541);
  testing_support::settle();
  auto* form = page->findChild<design::KelboForm*>();
  ASSERT_NE(form, nullptr);
  QScrollBar* bar = form->verticalScrollBar();
  // If everything fitted, the bar could not move and the wheel would have nothing to scroll.
  ASSERT_GT(bar->maximum(), 0);

  const std::map<QWidget*, std::string> controls = {
      {page->sound()->slider(), "volume"}, {page->language()->menu(), "language"},
      {page->targetPicker(), "apply to"},  {page->sizeSlider(), "size"},
      {page->dockPicker(), "pet in dock"},
  };
  std::set<QWidget*> onPage;
  for (QAbstractSlider* slider : page->findChildren<QAbstractSlider*>()) {
    // A QScrollBar is a QAbstractSlider too, but it is meant to take the wheel.
    if (!qobject_cast<QScrollBar*>(slider)) onPage.insert(slider);
  }
  for (QComboBox* picker : page->findChildren<QComboBox*>()) onPage.insert(picker);
  // A slider or picker added to the page makes this fail until it is entered in the table, so none
  // escapes the wheel check.
  EXPECT_EQ(onPage.size(), controls.size()) << "every slider and picker is in the table";

  // Everything a stray wheel step could change: what the controls show, what is stored, and the
  // requests made. The requests count separately, since a refused or reverted change would leave
  // the values as they were.
  auto state = [&] {
    QStringList values;
    for (const auto& [control, name] : controls) {
      if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        values << QString::number(slider->value());
      } else {
        values << QString::number(qobject_cast<QComboBox*>(control)->currentIndex());
      }
    }
    const auto& audio = workspace.audio().preferences();
    values << QString::number(defaults.saved().size) << QString::number(audio.volume)
           << QString::number(audio.muted) << QString::number(workspace.settings.value_or(0))
           << QString::number(workspace.dock.value_or(0))
           << QString::number(workspace.dockCalls.size())
           << QString::fromStdString(
                  stored->text(design::AppLocalization::kSelectionKey).value_or(""))
           << calls;
    return values;
  };
  // Both ways, because a control that leaves the wheel alone when unfocused may still take it once
  // it has the focus.
  for (bool focused : {false, true}) {
    for (const auto& [control, name] : controls) {
      bar->setValue(0);
      form->ensureWidgetVisible(control, 0, 0);
      const int start = bar->value();
      // Scrolling to a control low on the form can leave the bar at its end, where a further step
      // down moves nothing, so the wheel is then turned the other way.
      const int notches = start < bar->maximum() ? 1 : -1;
      if (focused) control->setFocus(Qt::TabFocusReason);
      // Read after the scrolling and the focus change, so that only the wheel can account for a
      // difference.
      const QStringList before = state();
      design::testing::wheel(*control, control->rect().center(), notches);
      testing_support::settle();
      EXPECT_NE(bar->value(), start) << name << (focused ? ", focused" : "");
      EXPECT_EQ(state(), before) << name << (focused ? ", focused" : "");
    }
  }
}

}  // namespace
}  // namespace main_window

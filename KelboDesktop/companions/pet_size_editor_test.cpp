/*
 * Drives the editor against a real settings file and checks the signals together with what is
 * stored at the moment they arrive. The fixture's recorder turns a signal into a line of text,
 * reading the file through a second handle as it does so. One test runs a table of edits from
 * preview to commit; the other writes to the preferences during ending and then counts the stores
 * of a pet's own preferences.
 */
#include "companions/pet_size_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/companion_preferences.h"
#include "companions/settings_file_fixture.h"

namespace companions {
namespace {

class PetSizeEditorTest : public testing::SettingsFileTest {
 protected:
  // The size the next launch reads; none while nothing is stored.
  std::optional<double> storedSize() const {
    // Preferences read without the key still hold a size of 300, which would look like a stored
    // one.
    if (!defaults_->contains(CompanionPreferences::kKey)) return std::nullopt;
    return CompanionPreferences(false, reopened()).saved().size;
  }
  // The editor's signals as they came, each with the size stored then.
  void record(PetSizeEditor& editor) {
    const auto stored = [this] {
      const std::optional<double> size = storedSize();
      return size ? std::to_string(static_cast<int>(*size)) : std::string("-");
    };
    QObject::connect(&editor, &PetSizeEditor::previewed, [this, stored](double size) {
      emitted_.push_back("previewed " + std::to_string(static_cast<int>(size)) + " stored " +
                         stored());
    });
    QObject::connect(&editor, &PetSizeEditor::ending,
                     [this, stored] { emitted_.push_back("ending stored " + stored()); });
    QObject::connect(&editor, &PetSizeEditor::committed, [this, stored](double size) {
      emitted_.push_back("committed " + std::to_string(static_cast<int>(size)) + " stored " +
                         stored());
    });
  }

  std::vector<std::string> emitted_;
};

TEST_F(PetSizeEditorTest, AnEditStoresAndAnnouncesOnlyAChangeAndOnlyAtItsCommit) {
  struct Case {
    const char* name;
    std::vector<double> previews;
    double held;
    std::optional<double> stored;
    std::vector<std::string> emitted;
  };
  // In the drag 320.4 becomes 320, 340.6 becomes 341, and 341.4 rounds to the 341 already held, so
  // it emits nothing. Likewise 300.2 is refused as 300, while 500 and 179.4 lie outside the range.
  const Case cases[] = {
      {"a commit without an edit", {}, 300, std::nullopt, {"ending stored -"}},
      {"refused proposals", {300.2, 500, 179.4}, 300, std::nullopt, {"ending stored -"}},
      {"there and back",
       {350, 300},
       300,
       std::nullopt,
       {"previewed 350 stored -", "previewed 300 stored -", "ending stored -"}},
      {"a drag",
       {320.4, 340.6, 341.4},
       341,
       341,
       {"previewed 320 stored -", "previewed 341 stored -", "ending stored -",
        "committed 341 stored 341"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case stored before the preferences read it, so that the edit starts
    // at 300.
    defaults_->remove(CompanionPreferences::kKey);
    CompanionPreferences preferences(false, defaults_);
    PetSizeEditor editor(preferences);
    emitted_.clear();
    record(editor);
    for (double proposed : c.previews) editor.preview(proposed);
    EXPECT_EQ(preferences.saved().size, c.held);
    editor.commit();
    EXPECT_EQ(storedSize(), c.stored);
    EXPECT_EQ(emitted_, c.emitted);
  }
}

TEST_F(PetSizeEditorTest, WhatAFollowerWritesWhileTheEditEndsIsStoredWithTheSize) {
  CompanionPreferences preferences(false, defaults_);
  PetSizeEditor editor(preferences);
  // As a pet's window records where it settled.
  QObject::connect(&editor, &PetSizeEditor::ending, [&preferences] {
    // Changes one field of a full copy, so the previewed 250 is written back with it.
    SavedPreferences saved = preferences.saved();
    saved.passThrough = true;
    preferences.setSaved(saved);
  });
  editor.preview(250);
  editor.commit();
  const CompanionPreferences next(false, reopened());
  EXPECT_EQ(next.saved().size, 250);
  EXPECT_TRUE(next.saved().passThrough);

  // A pet's own preferences are stored by their owner.
  CompanionPreferences pet{SavedPreferences{}};
  int persists = 0;
  pet.onPersist = [&persists] { ++persists; };
  PetSizeEditor petEditor(pet);
  petEditor.preview(420);
  EXPECT_EQ(persists, 0);
  petEditor.commit();
  // Nothing has changed since the first commit, so this one must not store again.
  petEditor.commit();
  EXPECT_EQ(persists, 1);
}

}  // namespace
}  // namespace companions

// The owner a size panel's tests give it, doing what a pet's instance does
// with one: previews and commits go to a size editor over the pet's
// preferences, and a commit that finishes a changing edit persists and
// counts one size event. Also the shipped texts in one language. GUI
// thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "companions/companion_preferences.h"
#include "companions/companion_size_panel.h"
#include "companions/pet_size_editor.h"
#include "design/app_localization.h"

namespace companions::testing {

inline std::unique_ptr<design::AppLocalization> shippedStrings(const std::string& language) {
  return std::make_unique<design::AppLocalization>(
      nullptr, std::filesystem::path(KELBO_RESOURCES),
      [language] { return std::vector<std::string>{language}; });
}

class SizePanelOwner {
 public:
  explicit SizePanelOwner(design::AppLocalization& strings, double size = 300)
      : preferences(sized(size)) {
    preferences.onPersist = [this] { ++persists; };
    QObject::connect(&editor, &PetSizeEditor::committed, [this] { ++sizeEvents; });
    panel = std::make_unique<CompanionSizePanel>(
        preferences, strings, [this](double proposed) { preview(proposed); }, [this] { commit(); });
  }

  double size() const { return preferences.saved().size; }

  CompanionPreferences preferences;
  PetSizeEditor editor{preferences};
  std::unique_ptr<CompanionSizePanel> panel;
  std::vector<double> previews;
  int commits = 0;
  int persists = 0;
  int sizeEvents = 0;

 private:
  static SavedPreferences sized(double size) {
    SavedPreferences saved;
    saved.size = size;
    return saved;
  }
  void preview(double proposed) {
    previews.push_back(proposed);
    editor.preview(proposed);
  }
  void commit() {
    ++commits;
    editor.commit();
  }
};

}  // namespace companions::testing

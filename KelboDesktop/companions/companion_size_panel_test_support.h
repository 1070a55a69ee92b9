// The owner a size panel's tests give it, doing what a pet's instance does
// with one: previews go through a DesktopSizeEdit into the pet's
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
#include "companions/desktop_size_edit.h"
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
    panel = std::make_unique<CompanionSizePanel>(
        preferences, strings, [this](double proposed) { preview(proposed); }, [this] { commit(); });
  }

  double size() const { return preferences.saved().size; }

  CompanionPreferences preferences;
  DesktopSizeEdit editing;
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
    const std::optional<double> applied = editing.preview(size(), proposed);
    if (!applied) return;
    SavedPreferences saved = preferences.saved();
    saved.size = *applied;
    preferences.setSaved(saved);
  }
  void commit() {
    ++commits;
    if (!editing.finish(size())) return;
    ++sizeEvents;
    preferences.persist();
  }
};

}  // namespace companions::testing

// Why a pet's content cannot be stored on this computer, as the home page's
// card and the settings page's storage section tell it: the folder of the
// content is read-only, or its disk must have more space freed. A plain
// value and its text; GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

namespace main_window {

struct StorageProblem {
  bool readOnly = false;
  // The content's folder, as the user finds it.
  QString folder;
  // What to free on its disk; 0 when read-only.
  uint64_t neededBytes = 0;

  bool operator==(const StorageProblem&) const = default;
};

// The sentence in the interface language of `widget`'s environment.
QString storageProblemText(const QWidget& widget, const StorageProblem& problem);

}  // namespace main_window

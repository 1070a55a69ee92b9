// The size edits of one preferences object, a running pet's or the
// application-wide defaults': whoever offers a size control (the settings
// page, the size panel, a resize gesture) hands every proposed size to
// preview() and ends the edit with commit(); whoever shows or reports the
// size follows the signals.
//
// A preview writes the rounded size into the preferences without storing
// it; a commit stores the preferences and announces the size only when the
// edit changed it, so that a drag stores and reports once, at its release.
// The preferences must outlive the editor. GUI thread only.
#pragma once

#include <QObject>

#include "companions/desktop_size_edit.h"

namespace companions {

class CompanionPreferences;

class PetSizeEditor : public QObject {
  Q_OBJECT

 public:
  explicit PetSizeEditor(CompanionPreferences& preferences, QObject* parent = nullptr);

  CompanionPreferences& preferences() const { return preferences_; }

  // Applies `proposed` (rounded to a whole point) to the preferences, then
  // emits previewed; does nothing for a size outside the allowed ones, not
  // finite, or whose rounding is the size held now.
  void preview(double proposed);
  // Ends the edit: emits ending, then, when the edit changed the size,
  // stores the preferences and emits committed.
  void commit();

 signals:
  // A size the preferences now hold, not yet stored.
  void previewed(double size);
  // Every commit, before the size is stored: a window that moved with the
  // previews settles where it is.
  void ending();
  // The size a changing edit ended at, after it was stored.
  void committed(double size);

 private:
  CompanionPreferences& preferences_;
  DesktopSizeEdit edit_;
};

}  // namespace companions

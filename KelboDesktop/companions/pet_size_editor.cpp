/*
 * Lets the edit state accept or refuse a proposed size, writes an accepted one into the
 * preferences, and has signals carry the outcome.
 */
#include "companions/pet_size_editor.h"

#include "companions/companion_preferences.h"

namespace companions {

PetSizeEditor::PetSizeEditor(CompanionPreferences& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

void PetSizeEditor::preview(double proposed) {
  SavedPreferences saved = preferences_.saved();
  const std::optional<double> size = edit_.preview(saved.size, proposed);
  if (!size) return;
  saved.size = *size;
  preferences_.setSaved(saved);
  emit previewed(*size);
}

void PetSizeEditor::commit() {
  emit ending();
  // Reads the size only after ending, whose slots may have written preferences.
  if (!edit_.finish(preferences_.saved().size)) return;
  preferences_.persist();
  emit committed(preferences_.saved().size);
}

}  // namespace companions

/*
 * Gives both interfaces' virtual destructors a single out-of-line definition.
 */
#include "main-window/companion_settings_model.h"

namespace main_window {

SettingsInstance::~SettingsInstance() = default;
SettingsWorkspace::~SettingsWorkspace() = default;

}  // namespace main_window

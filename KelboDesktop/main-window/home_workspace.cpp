/*
 * Defines the destructors of the two abstract interfaces, both defaulted.
 */
#include "main-window/home_workspace.h"

namespace main_window {

HomeInstance::~HomeInstance() = default;
HomeWorkspace::~HomeWorkspace() = default;

}  // namespace main_window

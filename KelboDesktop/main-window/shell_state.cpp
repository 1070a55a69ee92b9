/*
 * Stores a value before announcing it, so a slot that calls the getter reads the new one.
 */
#include "main-window/shell_state.h"

namespace main_window {

void ShellState::setRoute(AppRoute route) {
  route_ = route;
  emit routeChanged(route);
}

void ShellState::setSigningOut(bool signingOut) {
  signingOut_ = signingOut;
  emit signingOutChanged(signingOut);
}

}  // namespace main_window

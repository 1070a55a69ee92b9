/*
 * Makes Qt use xcb in a Wayland session unless a platform is already chosen; Qt reads the variable
 * when the application object is constructed, so this must run before.
 */
#include "platform/x11/input/platform_choice.h"

#include <cstdlib>

namespace platform::x11 {
namespace {

// Unset becomes empty, since a string_view must not be built from null.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool shouldAskForXcb(std::string_view chosenPlatform, std::string_view waylandDisplay,
                     std::string_view sessionType) {
  return chosenPlatform.empty() && (!waylandDisplay.empty() || sessionType == "wayland");
}

void askForXcbUnderWayland() {
  if (shouldAskForXcb(environment("QT_QPA_PLATFORM"), environment("WAYLAND_DISPLAY"),
                      environment("XDG_SESSION_TYPE"))) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
}

}  // namespace platform::x11

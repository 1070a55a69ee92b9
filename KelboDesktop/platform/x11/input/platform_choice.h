// Pet windows must be placed, kept above others and watched for clicks
// elsewhere, which Wayland lets no client do; so under a Wayland session
// the program asks Qt for its xcb platform (XWayland) before the
// application object exists. A platform the user chose stays. Process
// start only.
#pragma once

#include <string_view>

namespace platform::x11 {

// Whether to ask for xcb, given QT_QPA_PLATFORM, WAYLAND_DISPLAY and
// XDG_SESSION_TYPE (empty when unset).
bool shouldAskForXcb(std::string_view chosenPlatform, std::string_view waylandDisplay,
                     std::string_view sessionType);
// Sets QT_QPA_PLATFORM to "xcb" when shouldAskForXcb says so.
void askForXcbUnderWayland();

}  // namespace platform::x11

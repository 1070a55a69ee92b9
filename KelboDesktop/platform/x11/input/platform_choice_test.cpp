/*
 * Runs shouldAskForXcb over a table of environment values: either Wayland sign alone is enough to
 * ask for xcb, while a platform already chosen, even wayland itself, stops it.
 */
#include "platform/x11/input/platform_choice.h"

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

TEST(PlatformChoice, AsksForXcbOnlyUnderWaylandWhenNothingWasChosen) {
  struct Case {
    const char* chosen;
    const char* waylandDisplay;
    const char* session;
    bool askForXcb;
  };
  for (const Case& c :
       {Case{"", "wayland-0", "wayland", true}, Case{"", "", "wayland", true},
        Case{"", "wayland-0", "", true}, Case{"", "", "x11", false}, Case{"", "", "", false},
        Case{"wayland", "wayland-0", "wayland", false}, Case{"offscreen", "", "", false}}) {
    // A failure prints the three inputs, which identify the row.
    EXPECT_EQ(shouldAskForXcb(c.chosen, c.waylandDisplay, c.session), c.askForXcb)
        << c.chosen << "|" << c.waylandDisplay << "|" << c.session;
  }
}

}  // namespace
}  // namespace platform::x11

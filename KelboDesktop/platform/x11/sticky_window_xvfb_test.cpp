/*
 * Checks makeSticky against a real X server by reading the window's properties back over Qt's own
 * connection. It needs a QGuiApplication on the xcb platform, since the connection helper uses the
 * native interface unchecked. The order is the point of the test: sticky is set on a hidden
 * window, the window is shown, and only then are the properties read.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/x11/sticky_window.h"
#include "testing/event_loop.h"

namespace platform::x11 {
namespace {

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      connection(),
      xcb_intern_atom(connection(), 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return result;
}

// Gives an empty list for a property that is unset or not 32 bits wide, so a missing hint fails
// the comparison instead of crashing.
std::vector<uint32_t> property(QWindow& window, const std::string& name) {
  auto* reply = xcb_get_property_reply(
      connection(),
      xcb_get_property(connection(), 0, static_cast<xcb_window_t>(window.winId()), atom(name),
                       XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
      nullptr);
  std::vector<uint32_t> values;
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  free(reply);
  return values;
}

TEST(StickyWindow, IsOnEveryDesktopFromItsFirstMap) {
  QWindow window;
  // The stay-on-top flag gives Qt a state of its own to write to _NET_WM_STATE, the property
  // makeSticky has already filled.
  window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.resize(40, 40);
  ASSERT_TRUE(makeSticky(window));
  window.show();
  // Showing is asynchronous; the wait makes sure the map has happened before the states are read.
  ASSERT_TRUE(testing_support::runUntil([&] { return window.isExposed(); }));
  xcb_flush(connection());

  const std::vector<uint32_t> states = property(window, "_NET_WM_STATE");
  EXPECT_NE(std::find(states.begin(), states.end(), atom("_NET_WM_STATE_STICKY")), states.end())
      << "Qt's own states must not replace it at the map";
  EXPECT_EQ(property(window, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFF});
  // On a mapped window it asks the window manager instead, without error.
  EXPECT_TRUE(makeSticky(window));
}

}  // namespace
}  // namespace platform::x11

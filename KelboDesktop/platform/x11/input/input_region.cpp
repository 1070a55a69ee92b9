#include "platform/x11/input/input_region.h"

#include <xcb/shape.h>

#include <QWindow>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {

bool setInputPassesThrough(QWindow& window, bool passesThrough) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr) return false;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  if (shape == nullptr || !shape->present) return false;
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (passesThrough) {
    // No rectangles: an empty input region.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                         XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 0, nullptr);
  } else {
    // No mask: the input region is the whole window again.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
  }
  xcb_flush(connection);
  return true;
}

}  // namespace platform::x11

#include "platform/x11/window_shape.h"

#include <xcb/shape.h>

#include <QWindow>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

// Qt's connection when it has the shape extension and the window is made.
xcb_connection_t* shapeConnection(const QWindow& window) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr || window.handle() == nullptr) return nullptr;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  return shape != nullptr && shape->present ? connection : nullptr;
}

}  // namespace

bool setBoundingRectangles(QWindow& window, const std::vector<QRect>& rectangles) {
  xcb_connection_t* connection = shapeConnection(window);
  if (connection == nullptr) return false;
  std::vector<xcb_rectangle_t> sent;
  sent.reserve(rectangles.size());
  for (const QRect& r : rectangles) {
    sent.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                    static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
  }
  xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                       XCB_CLIP_ORDERING_UNSORTED, static_cast<xcb_window_t>(window.winId()), 0, 0,
                       static_cast<uint32_t>(sent.size()), sent.data());
  xcb_flush(connection);
  return true;
}

bool clearBoundingShape(QWindow& window) {
  xcb_connection_t* connection = shapeConnection(window);
  if (connection == nullptr) return false;
  // No mask: the bounding region is the whole window again.
  xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                 static_cast<xcb_window_t>(window.winId()), 0, 0, XCB_NONE);
  xcb_flush(connection);
  return true;
}

}  // namespace platform::x11

#include "platform/x11/window_shape.h"

#include <xcb/shape.h>

#include <QWindow>

#include <cstdlib>
#include <optional>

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

// The window manager's frame around `window` and where the window lies in
// it; none for a window straight on the root.
struct Frame {
  xcb_window_t id = XCB_NONE;
  int16_t x = 0;
  int16_t y = 0;
};
std::optional<Frame> frameOf(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_query_tree_cookie_t treeAsked = xcb_query_tree(connection, window);
  const xcb_get_geometry_cookie_t placeAsked = xcb_get_geometry(connection, window);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, treeAsked, nullptr);
  xcb_get_geometry_reply_t* place = xcb_get_geometry_reply(connection, placeAsked, nullptr);
  std::optional<Frame> frame;
  if (tree != nullptr && place != nullptr && tree->parent != tree->root) {
    frame = Frame{tree->parent, static_cast<int16_t>(place->x + place->border_width),
                  static_cast<int16_t>(place->y + place->border_width)};
  }
  std::free(tree);
  std::free(place);
  return frame;
}

// A window manager's frame takes the window's shape only once it hears of
// it; until then a frame still shaped to more shows its black background
// where the window's shape shrank. So the frame is given the window's new
// shape in the same flush as the window, and is looked up before either.
void shapeFrameAlike(xcb_connection_t* connection, xcb_window_t window,
                     const std::optional<Frame>& frame) {
  if (!frame) return;
  xcb_shape_combine(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_BOUNDING,
                    frame->id, frame->x, frame->y, window);
}

// The hold a shape set now is to take, if any.
ShapeHold* currentHold = nullptr;

void holdForShape(xcb_connection_t* connection) {
  if (currentHold != nullptr) currentHold->hold(connection);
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
  const auto id = static_cast<xcb_window_t>(window.winId());
  holdForShape(connection);
  const std::optional<Frame> frame = frameOf(connection, id);
  xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                       XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, static_cast<uint32_t>(sent.size()),
                       sent.data());
  shapeFrameAlike(connection, id, frame);
  xcb_flush(connection);
  return true;
}

bool clearBoundingShape(QWindow& window) {
  xcb_connection_t* connection = shapeConnection(window);
  if (connection == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window.winId());
  holdForShape(connection);
  const std::optional<Frame> frame = frameOf(connection, id);
  // No mask: the bounding region is the whole window again.
  xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
  shapeFrameAlike(connection, id, frame);
  xcb_flush(connection);
  return true;
}

QEvent::Type beforeHidingEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool setTransparentBackground(QWindow& window, bool transparent) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr || window.handle() == nullptr) return false;
  // A 32-bit window's pixel 0 is transparent black.
  const uint32_t value = transparent ? 0 : XCB_BACK_PIXMAP_NONE;
  xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window.winId()),
                               transparent ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP, &value);
  xcb_flush(connection);
  return true;
}

ShapeHold::ShapeHold() { currentHold = this; }

ShapeHold::~ShapeHold() {
  currentHold = nullptr;
  if (held_ == nullptr) return;
  xcb_ungrab_server(held_);
  xcb_flush(held_);
}

void ShapeHold::hold(xcb_connection_t* connection) {
  if (held_ != nullptr) return;
  held_ = connection;
  xcb_grab_server(connection);
}

}  // namespace platform::x11

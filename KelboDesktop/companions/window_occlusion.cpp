#include "companions/window_occlusion.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegion>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/x11/input/x11_connection.h"

namespace companions {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
  return Reply<T>(value, &std::free);
}

// The root's child that holds `window` (the window itself, or the frame a
// window manager put around it); XCB_WINDOW_NONE when there is none.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  while (window != XCB_WINDOW_NONE) {
    const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

// The window's rectangle in root coordinates, when it is viewable.
std::optional<QRect> viewableRect(xcb_connection_t* c, xcb_window_t window) {
  const auto attributes =
      reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  const auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return std::nullopt;
  return QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
               geometry->height + 2 * geometry->border_width);
}

}  // namespace

WindowOcclusion::WindowOcclusion(QWindow& window, QObject* parent)
    : QObject(parent), window_(&window) {
  window.installEventFilter(this);
  xcb_connection_t* c = platform::x11::qtConnection();
  if (c == nullptr) return;
  platform::x11::addRootEvents(c, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  qGuiApp->installNativeEventFilter(this);
  watchingServer_ = true;
}

WindowOcclusion::~WindowOcclusion() {
  if (watchingServer_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool WindowOcclusion::occluded() const {
  if (!window_) return true;
  return covered_ || (!awaitingExposure_ && !window_->isExposed());
}

bool WindowOcclusion::eventFilter(QObject* watched, QEvent* event) {
  // Only a change of exposure counts: a shaped window is sent an exposure
  // whenever its shape grows, every frame of a moving pet, and each check
  // costs several round trips to the server.
  if (watched != window_) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Expose) {
    const bool exposed = window_->isExposed();
    if (exposed) awaitingExposure_ = false;
    if (std::exchange(exposed_, exposed) != exposed) scheduleCheck();
  } else if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
    // What was known was about the window before: its next check tells.
    awaitingExposure_ = true;
    covered_ = false;
    scheduleCheck();
  }
  return QObject::eventFilter(watched, event);
}

bool WindowOcclusion::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  switch (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
      scheduleCheck();
      break;
    default:
      break;
  }
  return false;
}

void WindowOcclusion::scheduleCheck() {
  if (checkQueued_) return;
  checkQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        checkQueued_ = false;
        covered_ = coveredByOthers();
        emit changed();
      },
      Qt::QueuedConnection);
}

bool WindowOcclusion::coveredByOthers() const {
  xcb_connection_t* c = platform::x11::qtConnection();
  if (c == nullptr || !window_ || !window_->handle()) return false;
  const xcb_window_t root = platform::x11::rootWindow(c);
  const xcb_window_t own = topLevelOf(c, static_cast<xcb_window_t>(window_->winId()), root);
  const std::optional<QRect> area = own == XCB_WINDOW_NONE ? std::nullopt : viewableRect(c, own);
  if (!area) return false;
  const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return false;
  // Children come bottom first: what follows the window lies above it.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  QRegion visible(*area);
  bool above = false;
  for (int i = 0; i < count && !visible.isEmpty(); ++i) {
    if (children[i] == own) {
      above = true;
    } else if (above) {
      if (const auto rect = viewableRect(c, children[i])) visible -= *rect;
    }
  }
  return visible.isEmpty();
}

}  // namespace companions

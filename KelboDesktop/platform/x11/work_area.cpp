#include "platform/x11/work_area.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>

#include "platform/x11/application_watch.h"
#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A reply, with the error of a window that is gone kept out of Qt's event
// stream (Qt would report it).
template <typename T, typename Cookie>
Reply<T> take(xcb_connection_t* connection, Cookie cookie,
              T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(read(connection, cookie, &error), &std::free);
  std::free(error);
  return reply;
}

std::vector<uint32_t> valuesOf(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32) return {};
  const auto* data = static_cast<const uint32_t*>(
      xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
  return {data, data + xcb_get_property_value_length(reply) / 4};
}

// What the walk asks of each window, sent for a whole level of the tree
// before any answer is read.
struct Asked {
  xcb_window_t window;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_query_tree_cookie_t tree;
  xcb_get_property_cookie_t partialStrut;
  xcb_get_property_cookie_t strut;
};

}  // namespace

WorkArea& WorkArea::instance() {
  return applicationWatch<WorkArea>([] { return new WorkArea; });
}

QRect workArea(const QScreen& screen) { return WorkArea::instance().of(screen); }

WorkArea::WorkArea() : QObject(qGuiApp) {
  for (QScreen* screen : QGuiApplication::screens()) followQt(screen);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, &WorkArea::followQt);
  connection_ = qtConnection();
  if (connection_ == nullptr) return;
  root_ = rootWindow(connection_);
  workAreaAtom_ = internAtom(connection_, "_NET_WORKAREA");
  partialStrutAtom_ = internAtom(connection_, "_NET_WM_STRUT_PARTIAL");
  strutAtom_ = internAtom(connection_, "_NET_WM_STRUT");
  addRootEvents(connection_, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  qGuiApp->installNativeEventFilter(this);
  // Read after the changes are followed, so that none falls between.
  published_ = readPublished();
  if (!published_) readStruts();
}

QRect WorkArea::of(const QScreen& screen) const {
  if (connection_ == nullptr || published_) return screen.availableGeometry();
  // Qt keeps a screen's origin in the server's pixels and scales its size.
  const qreal ratio = screen.devicePixelRatio();
  const QRect geometry = screen.geometry();
  const QRect area =
      workAreaOf(QRect(geometry.topLeft(), (QSizeF(geometry.size()) * ratio).toSize()), bands_);
  return {geometry.topLeft() + (area.topLeft() - geometry.topLeft()) / ratio,
          (QSizeF(area.size()) / ratio).toSize()};
}

void WorkArea::followQt(QScreen* screen) {
  connect(screen, &QScreen::availableGeometryChanged, this, &WorkArea::changed);
}

bool WorkArea::ours(xcb_window_t window) const {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

bool WorkArea::readPublished() const {
  return cardinals(connection_, root_, workAreaAtom_, 4).size() == 4;
}

void WorkArea::readStruts() {
  bands_.clear();
  holders_.clear();
  const auto rootGeometry =
      take(connection_, xcb_get_geometry(connection_, root_), &xcb_get_geometry_reply);
  if (rootGeometry) rootSize_ = QSize(rootGeometry->width, rootGeometry->height);
  std::set<xcb_window_t> watched;
  std::map<xcb_window_t, xcb_window_t> parents;
  std::vector<xcb_window_t> level{root_};
  while (!level.empty()) {
    std::vector<Asked> asked;
    for (xcb_window_t window : level) {
      asked.push_back(
          {window, xcb_get_window_attributes(connection_, window),
           xcb_query_tree(connection_, window),
           xcb_get_property(connection_, 0, window, partialStrutAtom_, XCB_ATOM_CARDINAL, 0, 12),
           xcb_get_property(connection_, 0, window, strutAtom_, XCB_ATOM_CARDINAL, 0, 4)});
    }
    level.clear();
    for (const Asked& a : asked) {
      const auto attributes = take(connection_, a.attributes, &xcb_get_window_attributes_reply);
      const auto tree = take(connection_, a.tree, &xcb_query_tree_reply);
      const auto partial = take(connection_, a.partialStrut, &xcb_get_property_reply);
      const auto strut = take(connection_, a.strut, &xcb_get_property_reply);
      // The program's own windows reserve nothing, and their event masks
      // are Qt's.
      const bool isRoot = a.window == root_;
      if (!attributes || !tree || (!isRoot && ours(a.window))) continue;
      // Menus and tooltips reserve nothing either, but a window manager's
      // frames, which hold the dock windows, may be unmanaged windows too.
      if (!isRoot && !attributes->override_redirect) {
        // A window unmapped now may be mapped later: its map is followed.
        watched.insert(a.window);
        if (!watched_.contains(a.window)) {
          const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_discard_reply(connection_, xcb_change_window_attributes_checked(
                                             connection_, a.window, XCB_CW_EVENT_MASK, &events)
                                             .sequence);
        }
      }
      if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      const std::vector<ReservedBand> bands =
          reservedBands(valuesOf(partial.get()), valuesOf(strut.get()), rootSize_);
      if (!bands.empty()) {
        bands_.insert(bands_.end(), bands.begin(), bands.end());
        for (xcb_window_t holder = a.window; holder != root_; holder = parents[holder]) {
          holders_.insert(holder);
        }
      }
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        parents[children[i]] = a.window;
        level.push_back(children[i]);
      }
    }
  }
  xcb_flush(connection_);
  watched_ = std::move(watched);
}

void WorkArea::scheduleScan() {
  if (scanQueued_) return;
  scanQueued_ = true;
  QMetaObject::invokeMethod(this, &WorkArea::scan, Qt::QueuedConnection);
}

void WorkArea::scan() {
  scanQueued_ = false;
  const auto before = std::make_tuple(published_, bands_, rootSize_);
  published_ = readPublished();
  if (published_) {
    bands_.clear();
    holders_.clear();
  } else {
    readStruts();
  }
  if (std::make_tuple(published_, bands_, rootSize_) != before) emit changed();
}

bool WorkArea::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
      const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
      const bool strut = notify->atom == partialStrutAtom_ || notify->atom == strutAtom_;
      if ((notify->window == root_ && notify->atom == workAreaAtom_) || (!published_ && strut)) {
        scheduleScan();
      }
      break;
    }
    case XCB_MAP_NOTIFY: {
      // A frame of the window manager's around a new client maps as an
      // unmanaged window.
      const auto* notify = static_cast<const xcb_map_notify_event_t*>(message);
      if (!published_ && !ours(notify->window)) scheduleScan();
      break;
    }
    // A new client, and one a window manager frames, is followed from then
    // on: it may set its strut before it maps, or map inside the frame.
    case XCB_CREATE_NOTIFY: {
      const auto* notify = static_cast<const xcb_create_notify_event_t*>(message);
      if (!published_ && !notify->override_redirect && !ours(notify->window)) scheduleScan();
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* notify = static_cast<const xcb_reparent_notify_event_t*>(message);
      if (!published_ && !notify->override_redirect && !ours(notify->window)) scheduleScan();
      break;
    }
    // The window is the same field in both.
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY: {
      const auto* notify = static_cast<const xcb_unmap_notify_event_t*>(message);
      if (holders_.contains(notify->window)) scheduleScan();
      break;
    }
    case XCB_CONFIGURE_NOTIFY:
      if (static_cast<const xcb_configure_notify_event_t*>(message)->window == root_) {
        scheduleScan();
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace platform::x11

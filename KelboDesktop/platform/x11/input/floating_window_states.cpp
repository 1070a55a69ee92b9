#include "platform/x11/input/floating_window_states.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/x11/input/x11_connection.h"

namespace platform::x11 {
namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// _NET_WM_STATE's action, and the source of a request from an application.
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;
// ICCCM's WM_STATE of a window the window manager shows.
constexpr uint32_t kNormalState = 1;
// The name of the keeper among the window's children.
constexpr const char* kKeeperName = "floatingWindowStates";
// How long a move back to the program's position may take to be answered.
constexpr std::chrono::milliseconds kLongestMove{250};

bool contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void askWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                      const std::array<uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::copy(data.begin(), data.end(), event.data.data32);
  xcb_send_event(connection, 0, rootWindow(connection),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

struct Atoms {
  explicit Atoms(xcb_connection_t* c)
      : state(internAtom(c, "_NET_WM_STATE")),
        desktop(internAtom(c, "_NET_WM_DESKTOP")),
        supported(internAtom(c, "_NET_SUPPORTED")),
        wmState(internAtom(c, "WM_STATE")),
        protocols(internAtom(c, "WM_PROTOCOLS")),
        deleteWindow(internAtom(c, "WM_DELETE_WINDOW")),
        above(internAtom(c, "_NET_WM_STATE_ABOVE")),
        kept{internAtom(c, "_NET_WM_STATE_STICKY"), internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
             internAtom(c, "_NET_WM_STATE_SKIP_PAGER")} {}

  bool complete() const {
    const std::array<xcb_atom_t, 10> all{state,        desktop, supported, wmState, protocols,
                                         deleteWindow, above,   kept[0],   kept[1], kept[2]};
    return !contains(std::vector<uint32_t>(all.begin(), all.end()), XCB_ATOM_NONE);
  }

  xcb_atom_t state, desktop, supported, wmState, protocols, deleteWindow, above;
  std::array<xcb_atom_t, 3> kept;
};

class FloatingWindowStates : public QObject, public QAbstractNativeEventFilter {
 public:
  FloatingWindowStates(QWindow& window, xcb_connection_t* connection, const Atoms& atoms)
      : QObject(&window), window_(window), connection_(connection), atoms_(atoms) {
    setObjectName(kKeeperName);
    window.installEventFilter(this);
    qGuiApp->installNativeEventFilter(this);
    if (window.isVisible()) {
      askForWhatIsMissing();
    } else {
      writeBeforeMap();
    }
  }

  // The program moved the window: the position kept, until the window
  // manager has shown it.
  void keepPosition() {
    if (!positionKept_) askedPosition_ = nativePosition();
  }

  bool movingIntoPlace() const { return movingIntoPlace_; }

 protected:
  // Qt sends the show event before it maps the window.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show) {
      askedSinceMap_ = false;
      positionKept_ = false;
      movingIntoPlace_ = false;
      askedPosition_ = nativePosition();
      writeBeforeMap();
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const xcb_window_t window = xWindow();
    if (window == 0) return false;
    switch (event->response_type & ~0x80) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        const bool ours = notify->atom == atoms_.wmState || notify->atom == atoms_.state ||
                          notify->atom == atoms_.desktop;
        if (notify->window == window && ours && !askedSinceMap_ && window_.isVisible()) {
          askForWhatIsMissing();
        }
        if (notify->window == window && notify->atom == atoms_.wmState && !positionKept_ &&
            window_.isVisible()) {
          keepAskedPosition();
        }
        return false;
      }
      case XCB_CONFIGURE_NOTIFY:
        // The window manager's answer to the move, real or synthetic, once
        // the window stands where asked: one about where the window manager
        // first put it may still be on its way.
        if (movingIntoPlace_ &&
            static_cast<const xcb_configure_notify_event_t*>(message)->window == window &&
            shownPosition() == askedPosition_) {
          movingIntoPlace_ = false;
        }
        return false;
      case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        return client->window == window && client->type == atoms_.protocols &&
               client->data.data32[0] == atoms_.deleteWindow;
      }
      default:
        return false;
    }
  }

 private:
  // The window's X window; 0 while it has none (winId() would make one).
  xcb_window_t xWindow() const {
    return window_.handle() ? static_cast<xcb_window_t>(window_.winId()) : 0;
  }

  // Adds the kept states to the window's _NET_WM_STATE, keeping the ones
  // there; Qt merges its own in as it maps the window.
  void writeBeforeMap() {
    const auto window = static_cast<xcb_window_t>(window_.winId());
    std::vector<uint32_t> states = cardinals(connection_, window, atoms_.state);
    for (xcb_atom_t kept : atoms_.kept) {
      if (!contains(states, kept)) states.push_back(kept);
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.desktop,
                        XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    xcb_flush(connection_);
  }

  // Once the window manager shows the window: what it lacks of the kept
  // states that the window manager supports, and of Qt's above, which Qt
  // writes before the map alone.
  void askForWhatIsMissing() {
    const xcb_window_t window = xWindow();
    const std::vector<uint32_t> wmState = cardinals(connection_, window, atoms_.wmState);
    if (window == 0 || wmState.empty() || wmState[0] != kNormalState) return;
    const std::vector<uint32_t> supported =
        cardinals(connection_, rootWindow(connection_), atoms_.supported);
    const std::vector<uint32_t> states = cardinals(connection_, window, atoms_.state);
    std::vector<xcb_atom_t> wanted(atoms_.kept.begin(), atoms_.kept.end());
    if (window_.flags() & Qt::WindowStaysOnTopHint) wanted.push_back(atoms_.above);
    for (xcb_atom_t kept : wanted) {
      if (contains(states, kept) || !contains(supported, kept)) continue;
      askWindowManager(connection_, window, atoms_.state, {kStateAdd, kept, 0, kSourceApplication});
      askedSinceMap_ = true;
    }
    if (cardinals(connection_, window, atoms_.desktop) != std::vector<uint32_t>{kAllDesktops} &&
        contains(supported, atoms_.desktop)) {
      askWindowManager(connection_, window, atoms_.desktop, {kAllDesktops, kSourceApplication});
      askedSinceMap_ = true;
    }
    xcb_flush(connection_);
  }

  // Where the program puts the window, in the server's pixels: Qt keeps a
  // screen's origin in them and scales the rest.
  QPoint nativePosition() const {
    const QPoint origin = window_.screen() ? window_.screen()->geometry().topLeft() : QPoint();
    return origin + (window_.position() - origin) * window_.devicePixelRatio();
  }

  // Once the window manager shows the window, the position the program
  // asked for, where the window manager put it elsewhere: i3 puts a
  // floating window that wants no decorations where its title bar would
  // have been, 2 and 18 pixels off, but then moves it where asked.
  void keepAskedPosition() {
    const xcb_window_t window = xWindow();
    const std::vector<uint32_t> wmState = cardinals(connection_, window, atoms_.wmState);
    if (window == 0 || wmState.empty() || wmState[0] != kNormalState) return;
    positionKept_ = true;
    const std::optional<QPoint> shown = shownPosition();
    if (shown && *shown != askedPosition_) {
      const std::array<uint32_t, 2> position{static_cast<uint32_t>(askedPosition_.x()),
                                             static_cast<uint32_t>(askedPosition_.y())};
      xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                           position.data());
      xcb_flush(connection_);
      movingIntoPlace_ = true;
      QTimer::singleShot(kLongestMove, this, [this] { movingIntoPlace_ = false; });
    }
  }

  // Where the window stands on the root window; none when the server
  // cannot say.
  std::optional<QPoint> shownPosition() const {
    xcb_translate_coordinates_reply_t* shown = xcb_translate_coordinates_reply(
        connection_,
        xcb_translate_coordinates(connection_, xWindow(), rootWindow(connection_), 0, 0), nullptr);
    if (shown == nullptr) return std::nullopt;
    const QPoint position(shown->dst_x, shown->dst_y);
    std::free(shown);
    return position;
  }

  QWindow& window_;
  xcb_connection_t* connection_;
  const Atoms atoms_;
  bool askedSinceMap_ = false;
  bool positionKept_ = false;
  bool movingIntoPlace_ = false;
  QPoint askedPosition_;
};

FloatingWindowStates* keeperOf(const QWindow& window) {
  return static_cast<FloatingWindowStates*>(
      window.findChild<QObject*>(kKeeperName, Qt::FindDirectChildrenOnly));
}

}  // namespace

bool keepFloatingStates(QWindow& window) {
  xcb_connection_t* connection = qtConnection();
  if (connection == nullptr) return false;
  if (keeperOf(window)) return true;
  const Atoms atoms(connection);
  if (!atoms.complete()) return false;
  new FloatingWindowStates(window, connection, atoms);
  return true;
}

void keepFloatingPosition(QWindow& window) {
  if (FloatingWindowStates* keeper = keeperOf(window)) keeper->keepPosition();
}

bool movingIntoPlace(const QWindow& window) {
  const FloatingWindowStates* keeper = keeperOf(window);
  return keeper != nullptr && keeper->movingIntoPlace();
}

}  // namespace platform::x11

/*
 * Runs the window managers, compositors and panel that a test needs on its X display, and reads
 * back what they publish there. A program is started as a child process and counts as ready once
 * it owns its X selection and meets a condition of its own; a reason for failing is kept as text.
 * The queries in x11 go over one shared xcb connection, separate from Qt's, and turn a failed
 * reply into an empty or zero result. Requests without a reply are flushed, since nothing else
 * would push them out at once. Ending a program waits until its selection is free, so that the
 * next one can claim it.
 */
#include "testing/window_manager.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "testing/event_loop.h"

namespace testing_support {
namespace {

// Starting takes well under a second on a quiet machine; the limit only
// ends a wait that would never end, with room for two busy cores under the
// sanitizers.
constexpr std::chrono::seconds kStartLimit(30);

// xcb hands out replies allocated with malloc, so they are released with free, not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
  // Takes ownership of the reply. A failed request gives a null pointer, which callers test before
  // they read a field.
  return Reply<T>(value, &std::free);
}

// A connection of its own: what it reads is the server's state, as any
// other client of the display sees it, and Qt's event queue is left alone.
xcb_connection_t* connection() {
  // Opened at the first call and kept until the process ends. xcb_connect returns an object even
  // when it fails, so the failure shows in xcb_connection_has_error, which DisplayProgram's
  // constructor asks.
  static xcb_connection_t* const shared = xcb_connect(nullptr, nullptr);
  return shared;
}

xcb_atom_t atom(const char* name) {
  // The 0 (only_if_exists) has the server create a name it does not know yet, so asking for a
  // property nobody has set still gives a usable atom. Each call is a round trip.
  auto interned = reply(xcb_intern_atom_reply(
      connection(),
      xcb_intern_atom(connection(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return interned ? interned->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string nameOf(xcb_atom_t value) {
  auto name =
      reply(xcb_get_atom_name_reply(connection(), xcb_get_atom_name(connection(), value), nullptr));
  if (!name) return {};
  // The name in the reply has no terminating zero, so its length must be passed along.
  return std::string(xcb_get_atom_name_name(name.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
}

// The window that owns the selection. 0 means that nobody owns it, or that the server could not be
// asked.
uint32_t selectionOwner(const std::string& selection) {
  auto owner = reply(xcb_get_selection_owner_reply(
      connection(), xcb_get_selection_owner(connection(), atom(selection.c_str())), nullptr));
  return owner ? owner->owner : 0;
}

QSize screenSize() {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
  return {screen->width_in_pixels, screen->height_in_pixels};
}

}  // namespace

// Each early return leaves the process unstarted and the reason in failure_. The order matters:
// the selection can be asked for only over a working connection.
DisplayProgram::DisplayProgram(const QString& program, const QStringList& arguments,
                               std::string selection)
    : selection_(std::move(selection)) {
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) {
    failure_ = program.toStdString() + " is not installed";
    return;
  }
  if (xcb_connection_has_error(connection())) {
    failure_ = "no X display";
    return;
  }
  // Another program's ownership would satisfy awaitReady at once, and the test would run against
  // that program instead of this one.
  if (selectionOwner(selection_) != 0) {
    failure_ = "the display already has an owner of " + selection_;
    return;
  }
  // Its notes would fill a pipe nobody reads.
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.setStandardErrorFile(QProcess::nullDevice());
  process_.start(path, arguments);
  if (!process_.waitForStarted()) {
    failure_ = program.toStdString() + " did not start";
    return;
  }
  // At this point owning the selection is enough. Constructors of derived classes call awaitReady
  // again with a stricter condition.
  awaitReady([] { return true; }, "its selection");
}

// Waits until the program owns its selection and `ready` holds, or records why that did not
// happen. `what` completes the sentence "<program> never got ...", as in "never got its
// selection".
void DisplayProgram::awaitReady(const std::function<bool()>& ready, const char* what) {
  if (!running()) return;
  const bool done = runUntil(
      [&] {
        // An ended process ends the wait too, so a program that fails at startup is reported at
        // once and not after the 30 seconds of kStartLimit.
        return process_.state() != QProcess::Running ||
               (selectionOwner(selection_) != 0 && ready());
      },
      kStartLimit);
  // The wait returns true for a ready program and for an ended one alike, so the state is looked
  // at again before `done` is believed.
  if (process_.state() != QProcess::Running) {
    failure_ = process_.program().toStdString() + " ended as it started";
  } else if (!done) {
    failure_ = process_.program().toStdString() + " never got " + what;
  }
}

DisplayProgram::~DisplayProgram() { end(); }

// Asks the process to terminate, and kills it if it is still there after kStartLimit. A second
// call returns at once, which ~WindowManager relies on: it calls this itself before the base
// destructor does.
void DisplayProgram::end() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!runUntil([this] { return process_.state() == QProcess::NotRunning; }, kStartLimit)) {
    process_.kill();
    process_.waitForFinished();
  }
  // The server frees the selection once the program's connection is gone.
  runUntil([this] { return selectionOwner(selection_) == 0; }, kStartLimit);
}

// The names of the root window's properties.
std::vector<std::string> rootProperties() {
  auto listed = reply(xcb_list_properties_reply(
      connection(), xcb_list_properties(connection(), x11::root()), nullptr));
  std::vector<std::string> names;
  if (!listed) return names;
  const xcb_atom_t* atoms = xcb_list_properties_atoms(listed.get());
  for (int i = 0; i < xcb_list_properties_atoms_length(listed.get()); ++i) {
    names.push_back(nameOf(atoms[i]));
  }
  return names;
}

// A property change on the root window, which openbox watches. It can
// leave events it read while busy in its queue until the next one comes
// (seen as it starts): a poke keeps it taking them.
void pokeWindowManager() {
  // Zero elements are written: the server sends a PropertyNotify for a replacement even when the
  // value stays the same.
  xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, x11::root(), atom("_KELBO_TEST_POKE"),
                      XCB_ATOM_CARDINAL, 32, 0, nullptr);
  xcb_flush(connection());
}

QString WindowManager::i3Config(bool bar) {
  // Kept to the program's end: the window manager reads it again on a
  // restart.
  static QTemporaryDir folder;
  // The two variants have separate names, so writing one leaves the other's file as it was.
  const QString path = folder.filePath(bar ? "config-bar" : "config");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return path;
  // Debian's font, which sets the bar's height; none of its programs.
  file.write("# i3 config file (v4)\nfont pango:monospace 8\n");
  if (bar) file.write("bar {\n  position bottom\n}\n");
  return path;
}

WindowManager::WindowManager(Kind kind)
    : DisplayProgram(kind == Kind::openbox ? "openbox" : "i3",
                     kind == Kind::openbox
                         ? QStringList{"--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"}
                         : QStringList{"-c", i3Config(kind == Kind::i3WithBar)},
                     "WM_S0"),
      rootPropertiesBefore_(rootProperties()) {
  // Ready once it manages a window of ours, has published its work area
  // (openbox) and shows its bar (i3bar).
  const xcb_window_t probe = xcb_generate_id(connection());
  // A 1x1 window without override-redirect, so that mapping it goes through the window manager as
  // for an ordinary client.
  xcb_create_window(connection(), XCB_COPY_FROM_PARENT, probe, x11::root(), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(connection(), probe);
  awaitReady(
      [&] {
        // Poked at each check, because the repeating timer starts only after this wait.
        if (kind == Kind::openbox) pokeWindowManager();
        // Asked for all three kinds: the probe must be listed in _NET_CLIENT_LIST before the
        // kind's own condition counts.
        if (!x11::managed(probe)) return false;
        switch (kind) {
          case Kind::openbox:
            return !x11::values(x11::root(), "_NET_WORKAREA").empty();
          case Kind::i3:
            return true;
          case Kind::i3WithBar:
            // The bar is recognised by the screen edge it reserves, on a window that is really
            // shown.
            return !x11::viewableWindowsWith("_NET_WM_STRUT_PARTIAL").empty();
        }
        return false;
      },
      "to manage a window");
  xcb_destroy_window(connection(), probe);
  xcb_flush(connection());
  // Waits until the probe has left the client list, so that a test does not find it there. A
  // program that has ended would no longer update the list, hence the check.
  if (running()) runUntil([&] { return !x11::managed(probe); });
  if (kind != Kind::openbox) return;
  poke_.setInterval(100);
  QObject::connect(&poke_, &QTimer::timeout, &pokeWindowManager);
  poke_.start();
}

WindowManager::~WindowManager() {
  // Stopped first: end() waits, and a poke during or after that would set the property again that
  // is deleted below.
  poke_.stop();
  end();
  // Root properties outlive the client that set them, and the next test would read them as a
  // running window manager's. This comes after end(), when the program can no longer write them
  // again. Names found in rootPropertiesBefore_ or without one of these prefixes stay.
  for (const std::string& name : rootProperties()) {
    const bool ours = name.rfind("_NET_", 0) == 0 || name.rfind("_OB_", 0) == 0 ||
                      name.rfind("_OPENBOX_", 0) == 0 || name.rfind("I3_", 0) == 0 ||
                      name == "_KELBO_TEST_POKE";
    if (ours && std::find(rootPropertiesBefore_.begin(), rootPropertiesBefore_.end(), name) ==
                    rootPropertiesBefore_.end()) {
      xcb_delete_property(connection(), x11::root(), atom(name.c_str()));
    }
  }
  // Once the server has made the change (a round trip), its events wait
  // for Qt, which takes them.
  std::free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
  testing_support::settle();
}

Panel::Panel() : DisplayProgram("tint2", {"-c", "/etc/xdg/tint2/tint2rc"}, "_NET_SYSTEM_TRAY_S0") {
  // Under a window manager the panel's strut leaves the work area.
  awaitReady(
      [] {
        // With no owner of WM_S0 nobody keeps a work area, so there is nothing to wait for.
        return selectionOwner("WM_S0") == 0 || x11::workArea().height() < screenSize().height();
      },
      "its place in the work area");
}

// picom reads no user's configuration, so that it composites as it does
// by default: no shadows, no fading.
CompositingManager::CompositingManager(Program program)
    : DisplayProgram(nameOf(program),
                     program == Program::picom
                         ? QStringList{"--backend", "xrender", "--config", "/dev/null"}
                         : QStringList{},
                     "_NET_WM_CM_S0") {}

// Also the name of the executable that CompositingManager's constructor starts, so it must match
// the installed command.
const char* nameOf(CompositingManager::Program program) {
  return program == CompositingManager::Program::picom ? "picom" : "xcompmgr";
}

// Gives for example "openbox_picom" or "i3". Both i3 kinds, with and without the bar, give "i3".
std::string nameOf(const Desktop& desktop) {
  const bool openbox = desktop.windowManager == WindowManager::Kind::openbox;
  return std::string(openbox ? "openbox" : "i3") + (desktop.composited ? "_picom" : "");
}

// GoogleTest finds this by argument lookup and prints the name in place of the object's bytes.
void PrintTo(const Desktop& desktop, std::ostream* out) { *out << nameOf(desktop); }

// Starts the window manager alone; the compositor waits for start().
DesktopPrograms::DesktopPrograms(const Desktop& desktop)
    : desktop_(desktop), windowManager_(desktop.windowManager) {}

// The compositor is created once, after the window manager is known to run; a repeated call just
// reports whether both still run. After false, failure() has the reason.
bool DesktopPrograms::start() {
  if (!windowManager_.running()) return false;
  if (desktop_.composited && !compositor_) compositor_.emplace(CompositingManager::Program::picom);
  return !compositor_ || compositor_->running();
}

const std::string& DesktopPrograms::failure() const {
  return compositor_ && !compositor_->running() ? compositor_->failure() : windowManager_.failure();
}

// A strip along the bottom edge, as wide as the screen. On a 1280x800 screen, a height of 40 puts
// it at y 760 and reserves columns 0 to 1279. Type and strut are set before show(), so that they
// are in place when a window manager first handles the window.
DockWindow::DockWindow(int height) : window_(xcb_generate_id(connection())) {
  const QSize screen = screenSize();
  xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window_, x11::root(), 0,
                    static_cast<int16_t>(screen.height() - height),
                    static_cast<uint16_t>(screen.width()), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &dock);
  reserve(height, 0, screen.width() - 1);
  show();
}

DockWindow::~DockWindow() {
  xcb_destroy_window(connection(), window_);
  xcb_flush(connection());
}

// Reserves `height` pixels at the bottom edge from column `first` to `last`, both included.
// reserve(40, 0, 1279) sets element 3 to 40 and elements 10 and 11 to 0 and 1279. A later call
// replaces the earlier strut.
void DockWindow::reserve(int height, int first, int last) {
  // Left, right, top, bottom, then the spans of each edge.
  const std::array<uint32_t, 12> strut{0,
                                       0,
                                       0,
                                       static_cast<uint32_t>(height),
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       static_cast<uint32_t>(first),
                                       static_cast<uint32_t>(last)};
  xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STRUT_PARTIAL"),
                      XCB_ATOM_CARDINAL, 32, strut.size(), strut.data());
  xcb_flush(connection());
}

void DockWindow::show() {
  xcb_map_window(connection(), window_);
  xcb_flush(connection());
}

void DockWindow::hide() {
  xcb_unmap_window(connection(), window_);
  // A window manager withdraws a client on the synthetic unmap ICCCM asks for.
  xcb_unmap_notify_event_t event{};
  // The real unmap produces no event if the window was already unmapped, as an iconified one is;
  // this message reaches the window manager in that case too.
  event.response_type = XCB_UNMAP_NOTIFY;
  event.event = x11::root();
  event.window = window_;
  xcb_send_event(connection(), 0, x11::root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection());
}

namespace x11 {

uint32_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

// The property's 32-bit values, at most 1024 of them. An absent property, one of another format,
// an empty one and a failed read all give an empty list.
std::vector<uint32_t> values(uint32_t window, const char* property) {
  auto read = reply(xcb_get_property_reply(
      connection(),
      xcb_get_property(connection(), 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr));
  if (!read || read->format != 32) return {};
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(read.get()));
  // The length is in bytes: 16 bytes are 4 values.
  return {data, data + xcb_get_property_value_length(read.get()) / 4};
}

std::vector<std::string> atomNames(uint32_t window, const char* property) {
  std::vector<std::string> names;
  for (uint32_t value : values(window, property)) names.push_back(nameOf(value));
  return names;
}

bool hasAtom(uint32_t window, const char* property, const char* name) {
  for (const std::string& present : atomNames(window, property)) {
    if (present == name) return true;
  }
  return false;
}

bool supported(const char* name) { return hasAtom(root(), "_NET_SUPPORTED", name); }

// The first value of WM_STATE is the state, and the cast relies on WmState using the same numbers
// as the property. A window without the property counts as withdrawn.
WmState wmState(uint32_t window) {
  const std::vector<uint32_t> state = values(window, "WM_STATE");
  return state.empty() ? WmState::withdrawn : static_cast<WmState>(state[0]);
}

// Absence is kept apart from 0, which is the first desktop's number.
std::optional<uint32_t> desktop(uint32_t window) {
  const std::vector<uint32_t> value = values(window, "_NET_WM_DESKTOP");
  if (value.empty()) return std::nullopt;
  return value[0];
}

std::vector<uint32_t> clientList() { return values(root(), "_NET_CLIENT_LIST"); }

bool managed(uint32_t window) {
  for (uint32_t client : clientList()) {
    if (client == window) return true;
  }
  return false;
}

uint32_t activeWindow() {
  const std::vector<uint32_t> active = values(root(), "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active[0];
}

// The focus as the server has it, whereas activeWindow() gives what the window manager has
// announced; the two can differ for a moment.
uint32_t inputFocus() {
  auto focus =
      reply(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
  return focus ? focus->focus : 0;
}

// Viewable means that the window and all its ancestors are mapped. A window that no longer exists
// gives no reply and so false.
bool viewable(uint32_t window) {
  auto attributes = reply(xcb_get_window_attributes_reply(
      connection(), xcb_get_window_attributes(connection(), window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Lists what a floating window lacks, for a test's failure message; an empty string means that
// nothing is missing. The last entry works the other way round: "(not focused)" is added when the
// window is the active one.
std::string missingFloatingStates(uint32_t window) {
  std::string missing;
  if (wmState(window) != WmState::normal) missing += "WM_STATE(normal) ";
  if (!managed(window)) missing += "_NET_CLIENT_LIST ";
  for (const char* state :
       {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    if (!hasAtom(window, "_NET_WM_STATE", state)) missing += std::string(state) + " ";
  }
  // A window without the property differs from the number too, so it is reported as well.
  if (desktop(window) != 0xFFFFFFFFu) missing += "_NET_WM_DESKTOP(all) ";
  if (activeWindow() == window) missing += "(not focused)";
  return missing;
}

uint32_t currentDesktop() {
  const std::vector<uint32_t> current = values(root(), "_NET_CURRENT_DESKTOP");
  return current.empty() ? 0 : current[0];
}

QRect workArea() {
  const std::vector<uint32_t> areas = values(root(), "_NET_WORKAREA");
  // The property holds x, y, width and height for each desktop in turn: desktop 1 starts at index
  // 4 and needs 8 values. With fewer, the whole screen is taken as the work area.
  const size_t first = 4 * static_cast<size_t>(currentDesktop());
  if (areas.size() < first + 4) return QRect(QPoint(0, 0), screenSize());
  return QRect(static_cast<int>(areas[first]), static_cast<int>(areas[first + 1]),
               static_cast<int>(areas[first + 2]), static_cast<int>(areas[first + 3]));
}

QRect frameGeometry(uint32_t window) {
  auto geometry =
      reply(xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr));
  // A window's own geometry is relative to its parent, which is the frame once a window manager
  // has reparented it. Translating its origin gives the place on the screen.
  auto origin = reply(xcb_translate_coordinates_reply(
      connection(), xcb_translate_coordinates(connection(), window, root(), 0, 0), nullptr));
  if (!geometry || !origin) return {};
  QRect frame(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  // Left, right, top, bottom.
  const std::vector<uint32_t> extents = values(window, "_NET_FRAME_EXTENTS");
  if (extents.size() == 4) {
    // A client of 300x200 at (100, 120) with extents 1, 1, 20, 5 has a frame of 302x225 at (99,
    // 100).
    frame.adjust(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]),
                 static_cast<int>(extents[1]), static_cast<int>(extents[3]));
  }
  return frame;
}

// Walks the window tree from the root, level by level, so an outer window comes before those
// inside it.
std::vector<uint32_t> viewableWindowsWith(const char* property) {
  std::vector<uint32_t> found;
  std::vector<uint32_t> level{root()};
  while (!level.empty()) {
    std::vector<uint32_t> next;
    for (uint32_t window : level) {
      // Nothing below an unviewable window can be viewable, so its whole subtree is left out. A
      // window destroyed during the walk is dropped here as well.
      if (!viewable(window)) continue;
      if (!values(window, property).empty()) found.push_back(window);
      auto tree =
          reply(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return found;
}

// Sends a client message about `window` to the root window, where the event mask makes it reach
// the window manager. It returns without waiting for any effect, so callers have to watch for the
// change themselves.
void sendToRoot(uint32_t window, const char* type, const std::array<uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(type);
  for (size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  xcb_send_event(connection(), 0, root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection());
}

// Source indication 2: a pager, which acts for the user.
constexpr uint32_t kSourcePager = 2;

// Asks the window manager to close the window, as a pager would; the window's program may still
// take its time.
void requestClose(uint32_t window) {
  sendToRoot(window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, kSourcePager, 0, 0, 0});
}

void switchDesktop(uint32_t desktop) {
  sendToRoot(root(), "_NET_CURRENT_DESKTOP", {desktop, XCB_CURRENT_TIME, 0, 0, 0});
}

DesktopColour::DesktopColour(const QString& colour) {
  QProcess::execute("xsetroot", {"-solid", colour});
}

// Sets black whatever the colour was before this object, so nested objects do not restore each
// other's.
DesktopColour::~DesktopColour() { QProcess::execute("xsetroot", {"-solid", "black"}); }

bool boundingShaped(uint32_t window) {
  auto extents = reply(xcb_shape_query_extents_reply(
      connection(), xcb_shape_query_extents(connection(), window), nullptr));
  return extents && extents->bounding_shaped != 0;
}

// The rectangles that make up the window's outline, relative to its own origin. A window without a
// shape gives one rectangle covering it, so boundingShaped() is what tells the two cases apart.
std::vector<QRect> boundingRectangles(uint32_t window) {
  auto shape = reply(xcb_shape_get_rectangles_reply(
      connection(), xcb_shape_get_rectangles(connection(), window, XCB_SHAPE_SK_BOUNDING),
      nullptr));
  std::vector<QRect> result;
  if (!shape) return result;
  const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(shape.get());
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(shape.get()); ++i) {
    result.emplace_back(rectangles[i].x, rectangles[i].y, rectangles[i].width,
                        rectangles[i].height);
  }
  return result;
}

bool saveScreen(const QString& path) {
  // Waits for the command to finish. A command that cannot be started or that crashes gives a
  // negative code, and so false.
  return QProcess::execute("import", {"-silent", "-window", "root", path}) == 0;
}

}  // namespace x11
}  // namespace testing_support

// A real window manager and panel on a test's X display (the private Xvfb
// server of testing/with-xvfb.sh), for tests of what a desktop does to the
// program's windows, and readers of the window-manager properties the
// server holds (EWMH and ICCCM), as another client of the display sees
// them.
//
// The window manager is openbox with Debian's default configuration (four
// desktops), or i3, a tiling window manager that publishes no work area;
// the panel is tint2 with Debian's default configuration: a taskbar and an
// XEmbed tray along the bottom edge, 30 pixels high, which it takes from
// the work area. Each runs as long as its object lives and is gone (its
// selection released) when the object is:
//
//   testing_support::WindowManager openbox;
//   if (!openbox.running()) GTEST_SKIP() << openbox.failure();
//   testing_support::Panel panel;  // when the taskbar or the tray counts
//   ...
//   EXPECT_TRUE(testing_support::runUntil(
//       [&] { return x11::wmState(id) == x11::WmState::normal; }));
//
// A test program links kelbo_window_manager_testing and is registered
// with kelbo_xvfb_test (testing/module.cmake shows both). Nothing here
// sleeps: a state is waited for with runUntil and a deadline. Windows are
// X window ids (a QWindow's winId()); the readers ask the server on a
// connection of their own. GUI thread only.
#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A program that serves the display by owning a selection (a window
// manager WM_S0, a tray _NET_SYSTEM_TRAY_S0), started and waited for.
class DisplayProgram {
 public:
  // Starts `program` and waits until it owns `selection` and `ready()`
  // holds; a missing program or one that never gets there is a failure.
  DisplayProgram(const QString& program, const QStringList& arguments, std::string selection);
  // Ends the program and waits until its selection is free.
  ~DisplayProgram();
  DisplayProgram(const DisplayProgram&) = delete;
  DisplayProgram& operator=(const DisplayProgram&) = delete;

  bool running() const { return failure_.empty(); }
  // Why it is not running; empty while it is.
  const std::string& failure() const { return failure_; }

 protected:
  // Waits until `ready` holds as well (after the selection is owned).
  void awaitReady(const std::function<bool()>& ready, const char* what);
  // Ends the program and waits until its selection is free.
  void end();

 private:
  QProcess process_;
  std::string selection_;
  std::string failure_;
};

// A window manager managing the screen: openbox with four desktops, else
// i3 as Debian configures it (a monospace 8 font, floating windows as they
// ask), with or without i3bar, its bar: a dock window 20 pixels high at
// the screen's foot that reserves it through its strut. i3 publishes no
// work area. When it ends, the properties it left on the root window go
// too, so that Qt does not go on asking a window manager that is gone.
class WindowManager : public DisplayProgram {
 public:
  enum class Kind { openbox, i3, i3WithBar };

  explicit WindowManager(Kind kind = Kind::openbox);
  ~WindowManager();

 private:
  // i3's configuration, written for the test; its path.
  static QString i3Config(bool bar);

  std::vector<std::string> rootPropertiesBefore_;
  QTimer poke_;
};

// A dock window of the test's own, as a panel or bar makes it: a window of
// type _NET_WM_WINDOW_TYPE_DOCK along the screen's foot, reserving its
// height there through _NET_WM_STRUT_PARTIAL. Shown while it lives.
class DockWindow {
 public:
  explicit DockWindow(int height);
  ~DockWindow();
  DockWindow(const DockWindow&) = delete;
  DockWindow& operator=(const DockWindow&) = delete;

  uint32_t id() const { return window_; }
  // Reserves `height` over the foot's span [first, last] (root pixels).
  void reserve(int height, int first, int last);
  void show();
  void hide();

 private:
  uint32_t window_ = 0;
};

// tint2: a taskbar listing the windows of the current desktop that do not
// skip it, and an XEmbed system tray, along the screen's bottom edge.
class Panel : public DisplayProgram {
 public:
  Panel();
};

// A compositing manager, compositing the screen: translucent windows blend
// over what lies below them. Made once it owns its selection, which
// xcompmgr takes as it redirects the windows and starts painting, and
// picom (on its xrender backend) a moment before. Destroying it is
// compositing turned off (or a compositing manager that crashed): its
// selection is free once it is gone.
class CompositingManager : public DisplayProgram {
 public:
  enum class Program { xcompmgr, picom };
  explicit CompositingManager(Program program = Program::xcompmgr);
};
const char* nameOf(CompositingManager::Program program);

// A desktop a pet's window is tried on: a window manager, with picom or
// with no compositing manager.
struct Desktop {
  WindowManager::Kind windowManager;
  bool composited;
};
// "openbox", "i3", "openbox_picom"...
std::string nameOf(const Desktop& desktop);
void PrintTo(const Desktop& desktop, std::ostream* out);

// A desktop's programs: its window manager runs as this is made, its
// compositing manager once `start()` is called, after the test has dressed
// the desktop.
class DesktopPrograms {
 public:
  explicit DesktopPrograms(const Desktop& desktop);
  // Starts the compositing manager where there is one; false when a
  // program is not running, `failure()` saying why.
  bool start();
  const std::string& failure() const;

 private:
  const Desktop desktop_;
  WindowManager windowManager_;
  std::optional<CompositingManager> compositor_;
};

namespace x11 {

// ICCCM's WM_STATE of a client window; withdrawn when it has none.
enum class WmState : uint32_t { withdrawn = 0, normal = 1, iconic = 3 };

// The display's root window.
uint32_t root();
// The 32-bit values of `window`'s `property` (CARDINAL, ATOM, WINDOW...);
// empty when it has none.
std::vector<uint32_t> values(uint32_t window, const char* property);
// The names of the atoms in `window`'s ATOM list `property` (for example
// _NET_WM_STATE's states).
std::vector<std::string> atomNames(uint32_t window, const char* property);
bool hasAtom(uint32_t window, const char* property, const char* name);
// Whether the window manager lists `name` in _NET_SUPPORTED.
bool supported(const char* name);
WmState wmState(uint32_t window);
// _NET_WM_DESKTOP; none while the window is withdrawn.
std::optional<uint32_t> desktop(uint32_t window);
// The windows in the window manager's _NET_CLIENT_LIST.
std::vector<uint32_t> clientList();
bool managed(uint32_t window);
// _NET_ACTIVE_WINDOW; 0 for none.
uint32_t activeWindow();
// The window with the keyboard focus (GetInputFocus); PointerRoot is 1.
uint32_t inputFocus();
// Whether the window is viewable: mapped, and so are its ancestors (a
// window on another desktop than the current one is not).
bool viewable(uint32_t window);
// The work area of the current desktop (_NET_WORKAREA); the whole screen
// when the window manager sets none.
QRect workArea();
// The window's frame on the root window: its geometry grown by the
// window manager's decorations (_NET_FRAME_EXTENTS).
QRect frameGeometry(uint32_t window);
// The viewable windows anywhere in the window tree (a window manager may
// have framed them) that have `property`.
std::vector<uint32_t> viewableWindowsWith(const char* property);

// Whether `window` has a bounding shape of its own (X Shape extension).
bool boundingShaped(uint32_t window);
// The window's bounding region as the server holds it, in the window's
// pixels: one rectangle covering the window when it has no shape.
std::vector<QRect> boundingRectangles(uint32_t window);

// What `window` lacks of the states of the program's floating windows (a
// pet's, the dock tile) under openbox, by name; empty when it has them
// all. openbox has no sticky state: a window is on every desktop by its
// desktop alone.
std::string missingFloatingStates(uint32_t window);

// EWMH requests to the window manager, as a pager or taskbar makes them.
void sendToRoot(uint32_t window, const char* type, const std::array<uint32_t, 5>& data);
// The user's close (_NET_CLOSE_WINDOW): the window manager sends the
// window WM_DELETE_WINDOW.
void requestClose(uint32_t window);
// Switches the current desktop (_NET_CURRENT_DESKTOP).
void switchDesktop(uint32_t desktop);
uint32_t currentDesktop();

// Paints the desktop (the root window) `colour` for as long as it lives,
// black again after (xsetroot): a window that draws nothing, and the
// window manager's frames, show against it in a screenshot.
class DesktopColour {
 public:
  explicit DesktopColour(const QString& colour);
  ~DesktopColour();
  DesktopColour(const DesktopColour&) = delete;
  DesktopColour& operator=(const DesktopColour&) = delete;
};

// Saves the whole screen as a PNG at `path` (ImageMagick's import);
// whether it was written.
bool saveScreen(const QString& path);

}  // namespace x11
}  // namespace testing_support

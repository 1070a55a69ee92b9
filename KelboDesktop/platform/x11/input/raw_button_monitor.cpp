/*
 * Opens a second X connection to the display Qt uses, selects raw button presses on its root
 * window and turns each into the pressed signal. The constructor leaves display_ null when a setup
 * step fails, and isWatching reads just that. Once set up, a socket notifier on the connection
 * drives readEvents.
 */
#include "platform/x11/input/raw_button_monitor.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <array>

// After Qt: Xlib defines macros (None, Bool, Status) that Qt's headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace platform::x11 {
namespace {

// The display Qt's platform talks to, or null off xcb.
const char* qtDisplayName() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 && x11->display() ? XDisplayString(x11->display()) : nullptr;
}

// Also stores the extension's major opcode, by which readEvents tells XInput2 events from those of
// other extensions.
bool selectRawPresses(Display* display, int* opcode) {
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success) return false;
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // XISelectEvents only buffers its request; unsent, it would bring no event to wake the notifier.
  XFlush(display);
  return true;
}

}  // namespace

RawButtonMonitor::RawButtonMonitor(QObject* parent) : QObject(parent) {
  const char* name = qtDisplayName();
  if (name == nullptr) return;
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) return;
  if (!selectRawPresses(display_, &opcode_)) {
    XCloseDisplay(display_);
    display_ = nullptr;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &RawButtonMonitor::readEvents);
}

RawButtonMonitor::~RawButtonMonitor() {
  // The notifier watches the connection's descriptor, so it must go before XCloseDisplay closes
  // that.
  notifier_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
}

void RawButtonMonitor::readEvents() {
  // Events already read into Xlib's queue do not wake the socket again, so
  // take everything pending.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie& cookie = event.xcookie;
    const bool isPress = cookie.type == GenericEvent && cookie.extension == opcode_ &&
                         cookie.evtype == XI_RawButtonPress;
    if (!isPress) continue;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    // A raw press carries no pointer position, so the server is asked where the pointer is now,
    // which may be slightly past the press.
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                  &buttons);
    emit pressed(QPoint(rootX, rootY));
  }
}

}  // namespace platform::x11

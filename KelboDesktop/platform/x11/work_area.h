// The part of a screen the program's windows keep to: the screen less the
// panels, bars and docks along its edges.
//
// Where the window manager publishes the work area (_NET_WORKAREA on the
// root window), Qt's QScreen::availableGeometry holds it. Tiling window
// managers and bars of their own (i3 with i3bar, bspwm with polybar)
// publish none: there the work area is the screen less the edges that
// viewable dock windows reserve through their struts (platform/x11/strut.h).
// Dock windows are found anywhere in the window tree, since a window
// manager may have put a frame around them.
//
// The watch follows, from Qt's event stream on Qt's connection with no
// polling, the root's _NET_WORKAREA and the struts, maps, unmaps and ends
// of other clients' windows, and says when the work area changed. Off the
// xcb platform it is Qt's and never changes.
// The process has one watch, made on first use. GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRect>
#include <QSize>

#include <xcb/xcb.h>

#include <set>
#include <vector>

#include "platform/x11/strut.h"

class QScreen;

namespace platform::x11 {

class WorkArea : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  static WorkArea& instance();

  // The work area of `screen`, in Qt's coordinates (as
  // QScreen::availableGeometry).
  QRect of(const QScreen& screen) const;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 signals:
  // The work area of some screen may differ: a dock window came, went or
  // changed its strut, or Qt's available geometry of a screen changed.
  void changed();

 private:
  WorkArea();
  void followQt(QScreen* screen);
  bool ours(xcb_window_t window) const;
  void scheduleScan();
  void scan();
  bool readPublished() const;
  void readStruts();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t workAreaAtom_ = XCB_ATOM_NONE;
  xcb_atom_t partialStrutAtom_ = XCB_ATOM_NONE;
  xcb_atom_t strutAtom_ = XCB_ATOM_NONE;
  bool published_ = true;
  bool scanQueued_ = false;
  QSize rootSize_;
  std::vector<ReservedBand> bands_;
  // The viewable windows with struts, and the windows that hold them: an
  // unmap or end of one of them changes the work area.
  std::set<xcb_window_t> holders_;
  // Other clients' windows whose property changes and maps are followed.
  std::set<xcb_window_t> watched_;
};

// WorkArea::instance().of(screen).
QRect workArea(const QScreen& screen);

}  // namespace platform::x11

// The window behaviour of a desktop pet and of the small panels beside it:
// a frameless tool window above other windows on every desktop, off the
// taskbar and pager, with an alpha channel, titled "KELBO", that never
// takes keyboard focus (so the first click acts at once and focus stays
// where it was) and is shown without being activated. It keeps all of it
// through every hide and show, and stays open when the window manager
// asks it to close: only the program hides or closes it. Click-through is
// an empty input region set on the mapped window, which keeps its id.
//
// A PetPanel does not own its window: it is a handle over a top-level
// QWindow (a pet's render surface) or QWidget (a panel's content) that the
// owner keeps alive longer. Frames are in the desktop frame (origin at the
// primary screen's bottom-left, y up); a pet's is its content's, which its
// render surface may reach past. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "presentation/desktop_geometry.h"

class QScreen;

namespace presentation {

class PetPanel {
 public:
  // Give the window its behaviour; before it is first shown.
  explicit PetPanel(QWindow& window);
  explicit PetPanel(QWidget& widget);

  QWindow& window() const { return *window_; }

  Rect frame() const;
  void setFrame(const Rect& frame);
  void setOrigin(Point origin);
  // Resizes the content, keeping the top-left corner where it is.
  void setContentSize(Size size);
  // The screen the window is on; null without screens.
  QScreen* screen() const;

  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);

  // Shows the window above the others without activating it.
  void orderFrontRegardless();
  void orderOut();
  bool isVisible() const;
  // Whether any of the window is on screen.
  bool isExposed() const { return window_->isExposed(); }
  void close();

 private:
  void applyPlatformStates();
  // Tells what keeps the window shaped to cut it to nothing: it is about
  // to be hidden or closed.
  void announceHiding();
  // In Qt's coordinates.
  QRect geometry() const;

  QPointer<QWindow> window_;
  QPointer<QWidget> widget_;
  bool ignoresMouseEvents_ = false;
};

}  // namespace presentation

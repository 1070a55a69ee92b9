/*
 * Connects the pure placement rules to Qt's screens and to real pet windows. An operation on a
 * window first picks a screen, falling back to the main one, then reads its visible frame and lets
 * a rule compute the result. What capture returns can later be given to restore, which finds the
 * display by its identity, sets the origin and then clamps it.
 */
#include "presentation/window_position.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "platform/x11/work_area.h"
#include "presentation/desktop_coordinates.h"
#include "presentation/display_identity.h"
#include "presentation/window_position_rules.h"

namespace presentation {
namespace {

QScreen* screenUnderPointer() {
  const QPoint pointer = QCursor::pos();
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().contains(pointer)) return screen;
  }
  return nullptr;
}

}  // namespace

QScreen* WindowPosition::mainScreen() {
  if (const QWindow* active = QGuiApplication::focusWindow(); active && active->screen()) {
    return active->screen();
  }
  return QGuiApplication::primaryScreen();
}

Rect WindowPosition::visibleFrame(const QScreen& screen) {
  return toDesktop(QRectF(platform::x11::workArea(screen)));
}

std::string WindowPosition::displayID(const QScreen& screen) { return displayIdentity(screen); }

void WindowPosition::placeNew(PetPanel& window, const std::vector<Rect>& occupied) {
  QScreen* screen = screenUnderPointer();
  if (screen == nullptr) screen = mainScreen();
  if (screen == nullptr) return;
  window.setFrame(freeSlot(visibleFrame(*screen), window.frame().size(), occupied));
}

std::optional<pet_settings::WindowPlacement> WindowPosition::capture(const PetPanel& window,
                                                                     Point anchor) {
  QScreen* screen = window.screen() ? window.screen() : mainScreen();
  if (screen == nullptr) return std::nullopt;
  return captureFractions(displayID(*screen), visibleFrame(*screen), window.frame().origin(),
                          anchor);
}

void WindowPosition::restore(const std::optional<pet_settings::WindowPlacement>& placement,
                             PetPanel& window, Point anchor) {
  QScreen* screen = nullptr;
  if (placement) {
    // If two displays had the same identity, the first in Qt's list would win.
    for (QScreen* candidate : QGuiApplication::screens()) {
      if (displayID(*candidate) == placement->display) {
        screen = candidate;
        break;
      }
    }
  }
  if (screen == nullptr) screen = mainScreen();
  if (screen == nullptr) return;
  window.setOrigin(restoreOrigin(visibleFrame(*screen), restoreFractions(placement), anchor));
  // The fractions keep the anchor inside the frame, not the whole window: at fraction 1 of a 1920
  // wide frame starting at 0, an anchor 150 into a 300 wide window gives x = 1770, which is pulled
  // back to 1620. The screen is passed on so that the limit uses the same one as the origin.
  clamp(window, screen);
}

void WindowPosition::clamp(PetPanel& window, QScreen* screen) {
  if (screen == nullptr) screen = window.screen();
  if (screen == nullptr) screen = mainScreen();
  if (screen == nullptr) return;
  const Rect frame = window.frame();
  window.setOrigin(clampedOrigin(visibleFrame(*screen), frame.origin(), frame.size()));
}

}  // namespace presentation

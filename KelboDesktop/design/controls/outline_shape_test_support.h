// The check the tests of windows cut to their outline share, on a test
// display with a window manager and no compositing manager: the bounding
// region the X server holds for a window drawn as a card with rounded
// corners, and what screenshots over a coloured desktop show around the
// card, without a compositing manager, with xcompmgr started, and once it
// stopped. Test programs that include it link
// kelbo_window_manager_testing. GUI thread only.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace design::testing {

// The desktop behind the windows: neither black nor any colour of a card.
// A compositing manager may paint a desktop of its own instead (xcompmgr's
// is grey): the screenshots read the desktop at the screen's top-right
// pixel, where the tests put no window.
inline const QString kDesktopColour = QStringLiteral("#2e8b57");

inline QRegion boundingRegion(uint32_t window) {
  QRegion region;
  for (const QRect& rectangle : testing_support::x11::boundingRectangles(window))
    region += rectangle;
  return region;
}

// The four corner pixels of `rect`, each with the way into the rect.
struct Corner {
  QPoint pixel;
  QPoint inward;
};
inline std::array<Corner, 4> corners(const QRect& rect) {
  return {Corner{rect.topLeft(), {1, 1}}, Corner{rect.topRight(), {-1, 1}},
          Corner{rect.bottomLeft(), {1, -1}}, Corner{rect.bottomRight(), {-1, -1}}};
}

struct CardOnScreen {
  // How many of the card's four corner pixels show the desktop.
  int desktopCorners = 0;
  // Black pixels in the window's frame outside the card's inner part (the
  // card less 4 pixels along its edge, where its text may lie).
  int blackPixels = 0;
};

// Reads `screen` at a window whose frame on the screen is `frame`, drawn
// as a card at `card` (screen coordinates).
inline CardOnScreen cardOnScreen(const QImage& screen, const QRect& frame, const QRect& card) {
  if (screen.isNull()) return {};
  const QColor desktop = screen.pixelColor(screen.width() - 1, 0);
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
  };
  CardOnScreen seen;
  for (const Corner& corner : corners(card))
    seen.desktopCorners += near(screen.pixelColor(corner.pixel), desktop) ? 1 : 0;
  const QRect inner = card.adjusted(4, 4, -4, -4);
  for (int y = frame.top(); y <= frame.bottom(); ++y) {
    for (int x = frame.left(); x <= frame.right(); ++x) {
      if (inner.contains(x, y)) continue;
      const QColor pixel = screen.pixelColor(x, y);
      if (std::max({pixel.red(), pixel.green(), pixel.blue()}) < 48) ++seen.blackPixels;
    }
  }
  return seen;
}

// Saves the screen at `path` and reads it back; a null image when it
// could not.
inline QImage screenshot(const QString& path) {
  if (!testing_support::x11::saveScreen(path)) return {};
  return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Screenshots at `path` until the reading is `expected` (the window drawn,
// the compositing manager's picture up to date), or for a few seconds;
// returns the last reading.
inline CardOnScreen seenOnScreen(const QString& path, const QRect& frame, const QRect& card,
                                 CardOnScreen expected) {
  CardOnScreen seen;
  testing_support::runUntil(
      [&] {
        testing_support::settle();
        seen = cardOnScreen(screenshot(path), frame, card);
        return seen.desktopCorners == expected.desktopCorners &&
               seen.blackPixels == expected.blackPixels;
      },
      std::chrono::seconds(5));
  return seen;
}

// The shown top-level `window`, drawn as a card at `card` (in its own
// pixels) over a desktop painted kDesktopColour: cut to the card while no
// compositing manager runs (its rounded corners and whatever lies around
// the card are not the window's), whole and blending while xcompmgr runs,
// and cut again once it stopped; no black on the screen around the card
// either way. The screenshots are `prefix`-without-compositor.png and
// `prefix`-with-compositor.png.
inline void expectCutToItsCardWithoutACompositingManager(QWidget& window, const QRect& card,
                                                         const QString& prefix) {
  namespace x11 = testing_support::x11;
  const auto id = static_cast<uint32_t>(window.winId());
  const QRect frame = window.geometry();
  const QRect cardOnTheScreen = card.translated(frame.topLeft());

  ASSERT_TRUE(testing_support::runUntil([&] { return x11::boundingShaped(id); }));
  const QRegion cut = boundingRegion(id);
  EXPECT_EQ(cut.boundingRect(), card);
  for (const Corner& corner : corners(card)) {
    EXPECT_FALSE(cut.contains(corner.pixel + 3 * corner.inward)) << "a rounded corner";
    EXPECT_TRUE(cut.contains(corner.pixel + 6 * corner.inward)) << "inside the corner's curve";
  }
  // The card less its corners' squares is all in.
  const QRegion body = QRegion(card.adjusted(16, 0, -16, 0)) + card.adjusted(0, 16, 0, -16);
  EXPECT_EQ(cut.intersected(body), body);
  const CardOnScreen clear{.desktopCorners = 4, .blackPixels = 0};
  CardOnScreen seen =
      seenOnScreen(prefix + "-without-compositor.png", frame, cardOnTheScreen, clear);
  EXPECT_EQ(seen.desktopCorners, 4);
  EXPECT_EQ(seen.blackPixels, 0);

  std::optional<testing_support::CompositingManager> xcompmgr(std::in_place);
  if (!xcompmgr->running()) GTEST_SKIP() << xcompmgr->failure();
  EXPECT_TRUE(testing_support::runUntil([&] { return !x11::boundingShaped(id); }));
  seen = seenOnScreen(prefix + "-with-compositor.png", frame, cardOnTheScreen, clear);
  EXPECT_EQ(seen.desktopCorners, 4) << "blended over the desktop";
  EXPECT_EQ(seen.blackPixels, 0);

  xcompmgr.reset();
  EXPECT_TRUE(testing_support::runUntil([&] { return x11::boundingShaped(id); }));
  EXPECT_EQ(boundingRegion(id), cut);
}

}  // namespace design::testing

// The bounding shape of one translucent window of ours where no compositing
// manager runs: X11 then blends nothing and shows the window's transparent
// pixels black, so the window is cut to its visible pixels instead. The
// owner hands over each picture it shows, with where it is drawn; the shape
// is sent only when its rectangles change, or when the window was made anew
// (a new native window has no shape). When a compositing manager starts,
// the shape is taken off at once; when one starts or stops, the owner is
// asked to show its picture again (what lay outside the shape was never
// drawn) and hand it over. While one runs, nothing is traced: a window is
// cut only to its content where it reaches past it (so that the empty
// room takes no clicks), and has a transparent background, which the
// server paints where the window has not drawn yet (what a resize added);
// without one the compositing manager showed whatever the server's memory
// held there. Told the window is about to be hidden or closed
// (platform::x11::beforeHidingEvent), it cuts the window to nothing, and
// gives it its shape back as it is shown again (or keeps it cut until its
// next picture, as cutAwayWhenShown() says). GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>
#include <vector>

#include "presentation/pet_silhouette.h"

namespace presentation {

class WindowSilhouette : public QObject {
 public:
  // `window` is asked for the window each time (a widget's may be made
  // anew); `reshow` draws what the window shows again where it can, and
  // calls follow() with it.
  WindowSilhouette(std::function<QWindow*()> window, std::function<void()> reshow);

  // Whether the window is shaped: no compositing manager runs.
  static bool shaping();
  // Shapes the window to `grid` drawn onto `target` (native pixels, origin
  // top left) of a window of `size` native pixels, when shaping; cuts it to
  // `content` (the whole window when none) when not.
  void follow(const AlphaGrid& grid, const QRect& target, const QSize& size,
              const std::optional<QRect>& content = std::nullopt);
  // From now on, when shaping, the window is cut to nothing each time it
  // is shown, before it is mapped, until follow() hands over its next
  // picture: a window mapped again has lost what it drew, and its last
  // shape would show black until it drew again.
  void cutAwayWhenShown() { cutAwayWhenShown_ = true; }
  // Whether the window was cut to nothing as it was shown and no picture
  // has followed since.
  bool cutAway() const { return cutAway_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void send(QWindow& window, const std::vector<QRect>& rectangles);
  // The window under a compositing manager, cut to `content` if any.
  void blend(QWindow& window, const std::optional<QRect>& content);
  void compositingChanged(bool running);
  void cutForHiding(QWindow& window);
  // Shown after a cut for hiding: gives the window what it was cut to.
  void uncut(QWindow& window);

  std::function<QWindow*()> window_;
  std::function<void()> reshow_;
  PetSilhouette silhouette_;
  std::vector<QRect> sent_;
  // The native window the shape was sent to; 0 for none.
  WId sentTo_ = 0;
  // The native window given a transparent background, and what it was cut
  // to, under a compositing manager; 0 for none.
  WId blendedTo_ = 0;
  std::optional<QRect> cut_;
  bool cutAwayWhenShown_ = false;
  bool cutAway_ = false;
  bool cutForHiding_ = false;
  // The window whose native windows are followed as Qt makes them.
  QPointer<QWindow> watched_;
};

}  // namespace presentation

/*
 * Keeps a window's X11 bounding shape in step with what the window shows, in one of two modes
 * chosen by whether a compositing manager runs. Without one, follow() traces the picture into
 * rectangles and send() hands them to the server; with one, blend() sets a transparent background
 * and cuts the window at most to its content rectangle. Both modes remember the native window id
 * they last served and what it was given, so a repeated call costs nothing and a remade window is
 * known by its new id. The event filter reapplies that record on show and on surface creation, and
 * a change of mode drops it and asks for the picture again.
 */
#include "presentation/window_silhouette.h"

#include <QPlatformSurfaceEvent>

#include <utility>

#include "platform/x11/compositing_manager_watch.h"
#include "platform/x11/window_shape.h"

namespace presentation {

using platform::x11::CompositingManagerWatch;

WindowSilhouette::WindowSilhouette(std::function<QWindow*()> window, std::function<void()> reshow)
    : window_(std::move(window)), reshow_(std::move(reshow)) {
  connect(&CompositingManagerWatch::instance(), &CompositingManagerWatch::runningChanged, this,
          [this](bool running) { compositingChanged(running); });
}

bool WindowSilhouette::shaping() { return !CompositingManagerWatch::instance().running(); }

void WindowSilhouette::follow(const AlphaGrid& grid, const QRect& target, const QSize& size,
                              const std::optional<QRect>& content) {
  QWindow* window = window_();
  // handle() is tested before winId() is called anywhere below, because winId() would make Qt
  // create the native window.
  if (window == nullptr || window->handle() == nullptr) return;
  cutAway_ = false;
  if (window != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    window->installEventFilter(this);
    watched_ = window;
  }
  if (!shaping()) {
    // Content that covers the whole window counts as none: for a 200 by 100 window, content (0, 0,
    // 200, 100) leaves the window without a shape.
    blend(*window, content && *content != QRect(QPoint(0, 0), size) ? content : std::nullopt);
    return;
  }
  const std::vector<QRect>& rectangles = silhouette_.trace(grid, target, size);
  // Both must match: the same rectangles still have to be sent to a new native window.
  if (window->winId() == sentTo_ && rectangles == sent_) return;
  send(*window, rectangles);
}

void WindowSilhouette::send(QWindow& window, const std::vector<QRect>& rectangles) {
  // A failed call leaves the record as it was, so the next follow() does not take the shape for
  // sent.
  if (!platform::x11::setBoundingRectangles(window, rectangles)) return;
  // Callers also pass sent_ itself to send it again; it then needs no copy.
  if (&rectangles != &sent_) sent_ = rectangles;
  sentTo_ = window.winId();
}

void WindowSilhouette::blend(QWindow& window, const std::optional<QRect>& content) {
  const WId id = window.winId();
  if (id == blendedTo_ && content == cut_) return;
  if (id != blendedTo_) platform::x11::setTransparentBackground(window, true);
  if (content) {
    platform::x11::setBoundingRectangles(window, {*content});
  } else if (cut_ && id == blendedTo_) {
    // Reached only when this same native window was cut before; a new one has no shape to clear.
    platform::x11::clearBoundingShape(window);
  }
  blendedTo_ = id;
  cut_ = content;
}

void WindowSilhouette::cutForHiding(QWindow& window) {
  if (!window.isVisible() || window.handle() == nullptr) return;
  platform::x11::setBoundingRectangles(window, {});
  cutForHiding_ = true;
}

void WindowSilhouette::uncut(QWindow& window) {
  if (shaping()) {
    // Else the next picture brings the shape.
    if (window.winId() == sentTo_) send(window, sent_);
  } else if (cut_ && window.winId() == blendedTo_) {
    platform::x11::setBoundingRectangles(window, {*cut_});
  } else {
    platform::x11::clearBoundingShape(window);
  }
}

bool WindowSilhouette::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == platform::x11::beforeHidingEvent()) {
    cutForHiding(*static_cast<QWindow*>(watched));
  }
  // Qt sends the show event before it maps the window.
  if (event->type() == QEvent::Show) {
    auto& window = *static_cast<QWindow*>(watched);
    const bool cutForHiding = std::exchange(cutForHiding_, false);
    if (cutAwayWhenShown_ && shaping()) {
      // This also empties sent_, so the next follow() finds its rectangles changed and sends them.
      send(window, {});
      cutAway_ = true;
    } else if (cutForHiding) {
      uncut(window);
    }
  }
  // A native window made anew (shown again after a close, or given other
  // flags) has no shape nor background: it gets the last ones before it is
  // mapped.
  if (event->type() == QEvent::PlatformSurface &&
      static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceCreated) {
    auto& window = *static_cast<QWindow*>(watched);
    if (sentTo_ != 0 && shaping()) send(window, sent_);
    if (blendedTo_ != 0 && !shaping()) {
      // With the id at 0 and cut_ emptied, blend() cannot return early and applies both background
      // and cut to the new native window.
      blendedTo_ = 0;
      blend(window, std::exchange(cut_, std::nullopt));
    }
  }
  return false;
}

void WindowSilhouette::compositingChanged(bool running) {
  QWindow* window = window_();
  const bool made = window != nullptr && window->handle() != nullptr;
  if (running && sentTo_ != 0 && made && window->winId() == sentTo_) {
    platform::x11::clearBoundingShape(*window);
  }
  // Shaped again, what the window has not drawn shows what lay there on the
  // screen, not its background.
  if (!running && blendedTo_ != 0 && made && window->winId() == blendedTo_) {
    platform::x11::setTransparentBackground(*window, false);
  }
  // Both records go before reshow_() runs, since the follow() it leads to would otherwise find
  // nothing changed and skip the new mode's work.
  sentTo_ = 0;
  sent_.clear();
  blendedTo_ = 0;
  cut_.reset();
  reshow_();
}

}  // namespace presentation

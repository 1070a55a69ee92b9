#include "presentation/window_silhouette.h"

#include <QPlatformSurfaceEvent>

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

void WindowSilhouette::follow(const AlphaGrid& grid, const QRect& target, const QSize& size) {
  if (!shaping()) return;
  QWindow* window = window_();
  if (window == nullptr || window->handle() == nullptr) return;
  if (window != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    window->installEventFilter(this);
    watched_ = window;
  }
  const std::vector<QRect>& rectangles = silhouette_.trace(grid, target, size);
  if (window->winId() == sentTo_ && rectangles == sent_) return;
  send(*window, rectangles);
}

void WindowSilhouette::send(QWindow& window, const std::vector<QRect>& rectangles) {
  if (!platform::x11::setBoundingRectangles(window, rectangles)) return;
  if (&rectangles != &sent_) sent_ = rectangles;
  sentTo_ = window.winId();
}

bool WindowSilhouette::eventFilter(QObject* watched, QEvent* event) {
  // A native window made anew (shown again after a close, or given other
  // flags) has no shape: it gets the last one before it is mapped.
  if (event->type() == QEvent::PlatformSurface && sentTo_ != 0 && shaping() &&
      static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceCreated) {
    send(*static_cast<QWindow*>(watched), sent_);
  }
  return false;
}

void WindowSilhouette::compositingChanged(bool running) {
  QWindow* window = window_();
  if (running && sentTo_ != 0 && window != nullptr && window->handle() != nullptr &&
      window->winId() == sentTo_) {
    platform::x11::clearBoundingShape(*window);
  }
  sentTo_ = 0;
  sent_.clear();
  reshow_();
}

}  // namespace presentation

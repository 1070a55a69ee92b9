/*
 * Forwards playback's calls to the active renderer and guards the callbacks going the other way.
 * Each binding carries the epoch it was made in, so raising epoch_ silences older bindings without
 * touching the renderer that holds them. After stop the public calls that would act return early.
 */
#include "presentation/presentation_router.h"

namespace presentation {

using app_base::PresentationTarget;

PresentationRouter::PresentationRouter(std::shared_ptr<FrameRenderer> desktop, DockFactory makeDock)
    : desktop_(std::move(desktop)), makeDock_(std::move(makeDock)) {
  bind(*desktop_);
}

// Once stopped, dock_ is null while target_ may still be dock, so callers must check stopped_
// first.
FrameRenderer& PresentationRouter::active() const {
  return target_ == PresentationTarget::desktop ? *desktop_ : *dock_;
}

bool PresentationRouter::passes(uint64_t epoch) const {
  return !stopped_ && running_ && visible_ && epoch_ == epoch;
}

void PresentationRouter::bind(FrameRenderer& renderer) {
  const std::weak_ptr<int> alive = life_;
  const uint64_t epoch = epoch_;
  renderer.setSource([this, alive, epoch]() -> std::shared_ptr<ClipFrameSource> {
    if (!alive.lock() || !passes(epoch) || !source_) return nullptr;
    return source_();
  });
  renderer.setFirstFrame([this, alive, epoch](uint64_t sequence, const std::string& reason) {
    if (!alive.lock() || !passes(epoch) || !firstFrame_) return;
    // A copy, since the callback may replace or clear firstFrame_ while it runs.
    const FirstFrame firstFrame = firstFrame_;
    firstFrame(sequence, reason);
  });
}

void PresentationRouter::select(PresentationTarget target) {
  if (stopped_ || target == target_) return;
  // Made before anything else changes, so a throw leaves the old renderer running and still bound.
  if (target == PresentationTarget::dock && !dock_) dock_ = makeDock_();
  FrameRenderer& old = active();
  old.pause();
  old.setVisible(false);
  // Must precede bind. The desktop starts with epoch 0; a switch to the dock binds it with 1, and
  // the desktop's callbacks then fail the comparison.
  ++epoch_;
  target_ = target;
  FrameRenderer& now = active();
  bind(now);
  now.setVisible(visible_);
  if (!visible_) return;
  if (running_) {
    now.start(fps_);
  } else {
    now.redrawStillFrame();
  }
}

uint64_t PresentationRouter::presentedFrameCount() const {
  return stopped_ ? 0 : active().presentedFrameCount();
}

void PresentationRouter::start(double fps) {
  if (stopped_ || running_) return;
  fps_ = fps;
  running_ = true;
  if (visible_) active().start(fps);
}

void PresentationRouter::pause() {
  if (stopped_) return;
  running_ = false;
  active().pause();
}

void PresentationRouter::setVisible(bool visible) {
  if (stopped_ || visible == visible_) return;
  visible_ = visible;
  FrameRenderer& now = active();
  now.setVisible(visible);
  if (visible && running_) {
    now.start(fps_);
    return;
  }
  // Reached when hiding, or when showing while paused; only the latter needs a still.
  now.pause();
  if (visible) now.redrawStillFrame();
}

void PresentationRouter::stop() {
  if (stopped_) return;
  stopped_ = true;
  running_ = false;
  ++epoch_;
  desktop_->stop();
  if (dock_) dock_->stop();
  dock_.reset();
  source_ = nullptr;
  firstFrame_ = nullptr;
}

}  // namespace presentation

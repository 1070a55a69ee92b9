// The pet's view: the top-level render surface its frames are drawn into,
// which also turns the user's pointer input into a few callbacks (a click,
// the end of a drag, the begin, previews and end of an Alt+wheel resize)
// and owns the geometry that maps the clip's square canvas onto a window
// only as large as the pet's visible pixels.
//
// A press and release within 4 points is a click; further, the window
// follows the pointer and the release is a drag. A right press pops the
// context menu. Alt with a vertical wheel (or, since the xcb input swaps a
// wheel's axes while Alt is held, a purely horizontal one) resizes; a
// wheel without phases ends its gesture 0.25 s after its last tick on the
// given alarm clock, a trackpad's at its end phase. Momentum events are
// swallowed.
//
// The host (the pet's controller) owns the view, sets its callbacks and
// menu, and puts it in a pet window. GUI thread only.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine-bridge/runtime_message.h"
#include "platform/async-core/clock.h"
#include "platform/gl/render_window.h"
#include "presentation/desktop_geometry.h"
#include "presentation/pet_canvas_geometry.h"
#include "presentation/pet_scale_gesture.h"

class QMenu;

namespace presentation {

class PetView : public platform::gl::RenderWindow {
  Q_OBJECT
 public:
  // `wheelClock` times the end of a wheel resize (the system's uptime clock
  // unless a test gives a virtual one); it must outlive the view.
  explicit PetView(platform::async::AlarmClock& wheelClock);
  PetView();
  ~PetView() override;

  // Sets the canvas, crop and anchor from the clips and the logical size;
  // returns the window content size. Without clips nothing changes and the
  // result is (size, size).
  Size configure(const std::vector<engine_bridge::ClipDescriptor>& clips, double size);
  // Sets the logical size; returns the window content size for it.
  Size resize(double size);
  // The window's own resize (in pixels of the content) stays reachable.
  using QWindow::resize;
  // Ends a resize gesture under way (calling onSizeEnd) and its end timer.
  void finishScaling();

  Point canvasAnchor() const { return geometry_.canvasAnchor(); }
  double logicalSize() const { return geometry_.logicalSize(); }
  void setLogicalSize(double size) { resize(size); }
  bool isScaling() const { return scaling_.isActive(); }
  // The whole canvas in device pixels: the logical size times the window's
  // pixel ratio (2 before the view has a native window).
  QSize canvasPixels() const { return canvasPixels_; }

  std::function<void()> onClick;
  std::function<void()> onDrag;
  std::function<void()> onSizeBegin;
  std::function<void(double)> onSizePreview;
  std::function<void()> onSizeEnd;
  std::function<double()> currentSize;
  // Shown on a right press; the host owns it.
  QPointer<QMenu> contextMenu;

  // What an assistive technology's press does: a click with its feedback.
  void performPress();
  bool isPlayingFeedback() const { return feedback_.state() == QAbstractAnimation::Running; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void mouseDown(QPointF globalPosition);
  void rightMouseDown(QPointF globalPosition);
  void beginScaling();
  void restartWheelEnd();
  void playFeedback();
  void resizeDrawable();

  platform::async::AlarmClock& wheelClock_;
  PetScaleGesture scaling_;
  std::unique_ptr<platform::async::Alarm> wheelEnd_;
  uint64_t wheelEndGeneration_ = 0;
  bool mouseIsDown_ = false;
  QPoint origin_;
  QPointF mouseOrigin_;
  bool moved_ = false;
  PetCanvasGeometry geometry_;
  QVariantAnimation feedback_;
  double feedbackScale_ = 1;
  QSize canvasPixels_;
};

}  // namespace presentation

/*
 * Turns mouse and wheel events on the pet's window into the host's callbacks, and keeps the canvas
 * frame in step with the logical size, pixel ratio and click feedback. A press records where the
 * pointer and window stood, moves shift the window once past the threshold, and the release picks
 * drag or click. Alt+wheel events feed one resize gesture, which the handlers end through
 * finishScaling(). Size, screen and feedback changes meet in resizeDrawable(). Assistive
 * technologies reach the click callback and feedback through an accessibility object made by a
 * factory.
 */
#include "presentation/pet_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

#include "design/ui_environment.h"
#include "platform/async/system_clocks.h"

namespace presentation {
namespace {

using namespace std::chrono_literals;

constexpr double kDragThreshold = 4;
constexpr auto kWheelEndDelay = 250ms;
constexpr int kFeedbackMilliseconds = 250;
// Qt reports 120 angle units for one notch of a common wheel, so dividing by this gives notches:
// 240 becomes 2.
constexpr double kLineDelta = 120;
// The drawable's scale while the view has no native window.
constexpr double kWindowlessScale = 2;

// An assistive technology's view of the pet: a button named "KELBO" whose
// press is a click.
class PetViewAccessible final : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  explicit PetViewAccessible(PetView* view) : QAccessibleObject(view) {}

  QAccessibleInterface* parent() const override { return nullptr; }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override { return {}; }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? view()->title() : QString();
  }
  QWindow* window() const override { return view(); }
  QRect rect() const override { return view()->geometry(); }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction()) view()->performPress();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  PetView* view() const { return static_cast<PetView*>(object()); }
};

QAccessibleInterface* petViewAccessible(const QString&, QObject* object) {
  auto* view = qobject_cast<PetView*>(object);
  // Null for other objects, so Qt can go on to other accessibility factories.
  return view ? new PetViewAccessible(view) : nullptr;
}

// The result points into `clips`, so it must not outlive them or a change to the vector.
std::vector<const engine_bridge::PackedManifest*> manifestsOf(
    const std::vector<engine_bridge::ClipDescriptor>& clips) {
  std::vector<const engine_bridge::PackedManifest*> manifests;
  manifests.reserve(clips.size());
  for (const engine_bridge::ClipDescriptor& clip : clips) manifests.push_back(&clip.manifest);
  return manifests;
}

}  // namespace

PetView::PetView(platform::async::AlarmClock& wheelClock) : wheelClock_(wheelClock) {
  // The factory list is global to the process; the static makes only the first view add to it.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(petViewAccessible);
    return true;
  }();
  (void)factoryInstalled;
  setTitle(QStringLiteral("KELBO"));
  resize(QSize(300, 300));
  feedback_.setDuration(kFeedbackMilliseconds);
  // A dip to 97 %, a rise to 101.5 % and back to exactly 1, so a finished click leaves the canvas
  // at its true size.
  feedback_.setKeyValueAt(0, 1.0);
  feedback_.setKeyValueAt(0.3, 0.97);
  feedback_.setKeyValueAt(0.7, 1.015);
  feedback_.setKeyValueAt(1, 1.0);
  connect(&feedback_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    feedbackScale_ = value.toDouble();
    resizeDrawable();
  });
  // A new screen may have another pixel ratio.
  connect(this, &QWindow::screenChanged, this, [this] { resizeDrawable(); });
  resizeDrawable();
}

PetView::PetView() : PetView(platform::async::uptimeClock()) {}

PetView::~PetView() = default;

Size PetView::configure(const std::vector<engine_bridge::ClipDescriptor>& clips, double size) {
  if (clips.empty()) return {size, size};
  geometry_.configure(manifestsOf(clips), size);
  return resize(size);
}

Size PetView::resize(double size) {
  const Size content = geometry_.resize(size);
  resizeDrawable();
  return content;
}

void PetView::resizeDrawable() {
  const double scale = handle() ? devicePixelRatio() : kWindowlessScale;
  const Rect canvas = geometry_.canvasFrame();
  // The click feedback scales it about its centre.
  const double side = canvas.width * feedbackScale_;
  // At 300 points and a feedback scale of 0.97 the side is 291 and the inset 4.5 on each edge, so
  // the centre stays put.
  const double inset = (canvas.width - side) / 2;
  setCanvasFrame(QRectF(canvas.x + inset, canvas.y + inset, side, side));
  if (scale != this->scale()) setScale(scale);
  // The canvas square's pixels. The surface's own drawable stays the
  // window's framebuffer, which the canvas frame is placed in.
  const int pixels = static_cast<int>(std::lround(scale * geometry_.logicalSize()));
  // Leaves out the feedback scale, so a click does not change the pixel size callers read.
  canvasPixels_ = QSize(pixels, pixels);
}

void PetView::resizeEvent(QResizeEvent* event) {
  RenderWindow::resizeEvent(event);
  resizeDrawable();
}

bool PetView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
      // The view is leaving its window.
      finishScaling();
      mouseIsDown_ = false;
      break;
    default:
      break;
  }
  return RenderWindow::event(event);
}

void PetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    mouseDown(event->globalPosition());
  } else if (event->button() == Qt::RightButton) {
    rightMouseDown(event->globalPosition());
  }
  event->accept();
}

void PetView::mouseDown(QPointF globalPosition) {
  finishScaling();
  mouseIsDown_ = true;
  // Moves are measured from these two points of the press, so rounding does not add up from event
  // to event.
  origin_ = position();
  mouseOrigin_ = globalPosition;
  moved_ = false;
}

void PetView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!mouseIsDown_) return;
  const QPointF d = event->globalPosition() - mouseOrigin_;
  // Once set it stays set until the next press: a pointer brought back to its start still ends a
  // drag. The distance is straight-line, so (3, 3), about 4.24, counts and (4, 0) does not.
  if (std::hypot(d.x(), d.y()) > kDragThreshold) moved_ = true;
  if (moved_) setPosition(origin_ + d.toPoint());
}

void PetView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !mouseIsDown_) return;
  mouseIsDown_ = false;
  if (moved_) {
    if (onDrag) onDrag();
  } else {
    if (onClick) onClick();
    playFeedback();
  }
}

void PetView::rightMouseDown(QPointF globalPosition) {
  finishScaling();
  if (contextMenu) contextMenu->popup(globalPosition.toPoint());
}

void PetView::performPress() {
  if (onClick) onClick();
  playFeedback();
}

void PetView::playFeedback() {
  if (design::Accessibility::shared().settings().reduceMotion) return;
  feedback_.stop();
  feedback_.start();
}

void PetView::wheelEvent(QWheelEvent* event) {
  if (!event->modifiers().testFlag(Qt::AltModifier) || mouseIsDown_) {
    finishScaling();
    RenderWindow::wheelEvent(event);
    return;
  }
  event->accept();
  // Returns before starting or ending anything, so momentum after the fingers lift neither resizes
  // nor opens a new gesture.
  if (event->phase() == Qt::ScrollMomentum) return;
  const bool precise = !event->pixelDelta().isNull();
  const QPointF delta =
      precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / kLineDelta;
  // With Alt held, the xcb input reports a vertical wheel as horizontal.
  const double vertical = delta.y() != 0 ? delta.y() : delta.x();
  if (vertical != 0) {
    beginScaling();
    if (const auto size = scaling_.scroll(vertical, precise, event->inverted());
        size && onSizePreview) {
      onSizePreview(*size);
    }
  }
  // Checked outside the delta test, since an end event may carry no movement.
  if (event->phase() == Qt::ScrollEnd) {
    finishScaling();
    return;
  }
  // Only events without phases need the timer; a zero delta with no gesture under way arms
  // nothing.
  if (scaling_.isActive() && event->phase() == Qt::NoScrollPhase) restartWheelEnd();
}

void PetView::beginScaling() {
  if (scaling_.isActive()) return;
  finishScaling();
  if (onSizeBegin) onSizeBegin();
  // Without a host callback the gesture starts from the view's own logical size.
  scaling_.begin(currentSize ? currentSize() : geometry_.logicalSize());
}

void PetView::restartWheelEnd() {
  // Each restart or finish takes a new number. If an alarm has queued its call and another tick
  // arrives first, the queued call carries the old number and does nothing.
  const uint64_t generation = ++wheelEndGeneration_;
  // The alarm may not be destroyed inside its own call, so the gesture ends
  // from the event loop, unless the timer was restarted or stopped since.
  wheelEnd_ = wheelClock_.arm(wheelClock_.now() + kWheelEndDelay, [this, generation] {
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation == wheelEndGeneration_ && wheelEnd_) finishScaling();
        },
        Qt::QueuedConnection);
  });
}

// onSizeEnd hangs on the result of end(), so a press, a plain wheel or a close with no gesture
// under way reports nothing.
void PetView::finishScaling() {
  wheelEnd_.reset();
  ++wheelEndGeneration_;
  if (scaling_.end() && onSizeEnd) onSizeEnd();
}

}  // namespace presentation

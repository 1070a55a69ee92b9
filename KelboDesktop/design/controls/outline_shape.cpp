#include "design/controls/outline_shape.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <utility>

#include "platform/x11/compositing_manager_watch.h"
#include "platform/x11/window_shape.h"

namespace design {
namespace {

// Asks for the outline again on every resize of the window and every
// change of the compositing manager; it goes with the window.
class OutlineShape : public QObject {
 public:
  OutlineShape(QWidget& window, WindowOutline outline)
      : QObject(&window), window_(window), outline_(std::move(outline)) {
    auto& watch = platform::x11::CompositingManagerWatch::instance();
    connect(&watch, &platform::x11::CompositingManagerWatch::runningChanged, this,
            [this] { apply(); });
    window.installEventFilter(this);
    apply();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_) return false;
    if (event->type() == QEvent::Resize) apply();
    if (event->type() == platform::x11::beforeHidingEvent()) cutForHiding();
    // Qt sends the show event before it maps the window.
    if (event->type() == QEvent::Show && std::exchange(cutForHiding_, false)) uncut();
    return false;
  }

 private:
  void apply() {
    if (platform::x11::CompositingManagerWatch::instance().running() || window_.size().isEmpty()) {
      window_.clearMask();
      return;
    }
    // Drawn without antialiasing, the outline covers the pixels whose
    // centres lie inside it.
    QBitmap shape(window_.size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawPath(outline_(QRectF(window_.rect())));
    painter.end();
    window_.setMask(shape);
  }

  void cutForHiding() {
    QWindow* window = window_.windowHandle();
    if (!window_.isVisible() || window == nullptr) return;
    platform::x11::setBoundingRectangles(*window, {});
    cutForHiding_ = true;
  }

  // Gives the window its whole rectangle or its outline back; Qt sends a
  // mask only when it changes.
  void uncut() {
    QWindow* window = window_.windowHandle();
    if (window != nullptr && platform::x11::CompositingManagerWatch::instance().running()) {
      platform::x11::clearBoundingShape(*window);
      return;
    }
    window_.clearMask();
    apply();
  }

  QWidget& window_;
  const WindowOutline outline_;
  bool cutForHiding_ = false;
};

}  // namespace

void keepShapedToOutline(QWidget& window, WindowOutline outline) {
  new OutlineShape(window, std::move(outline));
}

}  // namespace design

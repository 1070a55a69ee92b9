#include "design/controls/outline_shape.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "platform/x11/compositing_manager_watch.h"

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
    if (watched == &window_ && event->type() == QEvent::Resize) apply();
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

  QWidget& window_;
  const WindowOutline outline_;
};

}  // namespace

void keepShapedToOutline(QWidget& window, WindowOutline outline) {
  new OutlineShape(window, std::move(outline));
}

}  // namespace design

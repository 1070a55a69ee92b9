#include "presentation/dock_tile.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "platform/x11/input/floating_window_states.h"
#include "platform/x11/work_area.h"

namespace presentation {
namespace {

// The opacities of a premultiplied ARGB32 image; none for a null one.
AlphaGrid alphaOf(const QImage& image) {
  if (image.isNull()) return {};
  return {image.constBits() + 3, image.bytesPerLine(), image.width(), image.height()};
}

}  // namespace

// The tile behaves as a pet's window does: the panel gives it the same
// flags and window-manager states before its first map.
DockTile::DockTile(QIcon icon) : icon_(std::move(icon)), panel_(*this) {
  // Not a pet: it keeps the program's name, by which a window list or a
  // script tells it from the pets' "KELBO" windows.
  setWindowTitle(QString());
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kSide, kSide);
  place();
  connect(&platform::x11::WorkArea::instance(), &platform::x11::WorkArea::changed, this,
          &DockTile::place);
  traceShown();
}

DockTile::~DockTile() { setContentView(nullptr); }

void DockTile::place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  move(frameIn(platform::x11::workArea(*screen)).topLeft());
  platform::x11::keepFloatingPosition(*windowHandle());
}

QRect DockTile::frameIn(const QRect& area) {
  return {area.x() + (area.width() - kSide) / 2, area.y() + area.height() - kSide, kSide, kSide};
}

void DockTile::setContentView(QWidget* view) {
  if (view == contentView_) return;
  if (contentView_) {
    contentView_->hide();
    contentView_->setParent(nullptr);
  }
  contentView_ = view;
  if (view) {
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
  }
  // A view of its own says what it shows; none shows the icon.
  shownImage_ = QImage();
  traceShown();
  update();
}

void DockTile::setShownImage(const QImage& image) {
  shownImage_ = image;
  traceShown();
}

void DockTile::traceShown() {
  if (!WindowSilhouette::shaping()) return;
  const QSize native = (QSizeF(size()) * devicePixelRatioF()).toSize();
  if (!shownImage_.isNull()) {
    silhouette_.follow(alphaOf(shownImage_), QRect(QPoint(0, 0), native), native);
    return;
  }
  if (icon_.isNull()) {
    // Without an icon of its own the tile keeps its whole square.
    static constexpr uint8_t kOpaque[] = {0, 0, 0, 255};
    silhouette_.follow({kOpaque + 3, 4, 1, 1}, QRect(QPoint(0, 0), native), native);
    return;
  }
  if (iconImage_.isNull()) {
    iconImage_ = icon_.pixmap(size(), devicePixelRatioF())
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // The icon is painted at its own size, centred.
  const QSize icon = iconImage_.size();
  silhouette_.follow(
      alphaOf(iconImage_),
      QRect(QPoint((native.width() - icon.width()) / 2, (native.height() - icon.height()) / 2),
            icon),
      native);
}

void DockTile::display() { repaint(); }

void DockTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  if (!contentView_ && !icon_.isNull()) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    icon_.paint(&painter, rect());
  }
}

void DockTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (contentView_) contentView_->setGeometry(rect());
}

void DockTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

void DockTile::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window made anew for this show has no shape yet.
  traceShown();
}

void DockTile::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_) menu_->popup(event->globalPos());
}

}  // namespace presentation

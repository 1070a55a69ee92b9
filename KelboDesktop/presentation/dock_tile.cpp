#include "presentation/dock_tile.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace presentation {

// The tile behaves as a pet's window does: the panel gives it the same
// flags and window-manager states before its first map.
DockTile::DockTile(QIcon icon) : icon_(std::move(icon)), panel_(*this) {
  // Not a pet: it keeps the program's name, by which a window list or a
  // script tells it from the pets' "KELBO" windows.
  setWindowTitle(QString());
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kSide, kSide);
  place();
}

DockTile::~DockTile() { setContentView(nullptr); }

void DockTile::place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  move(frameIn(screen->availableGeometry()).topLeft());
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
  update();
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

void DockTile::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_) menu_->popup(event->globalPos());
}

}  // namespace presentation

#include "startup/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "platform/settings/settings_file.h"
#include "platform/x11/work_area.h"

namespace startup {

namespace {
// Moves and resizes come in bursts while the user drags; the frame is
// stored once the burst is over.
constexpr int kSaveDelayMs = 300;
}  // namespace

MainWindow::MainWindow(const QString& title,
                       std::shared_ptr<platform::settings::SettingsFile> defaults,
                       std::optional<QRect> keepClear, QWidget* parent)
    : QMainWindow(parent), title_(title), defaults_(std::move(defaults)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(title);
  setMinimumSize(kMinimumSize);
  resize(kContentSize);
  saveSoon_.setSingleShot(true);
  saveSoon_.setInterval(kSaveDelayMs);
  connect(&saveSoon_, &QTimer::timeout, this, &MainWindow::saveFrame);
  if (!restoreFrame()) placeFirst(keepClear);
}

MainWindow::~MainWindow() = default;

void MainWindow::showAndActivate() {
  // A minimised window stays iconic through show, raise and activate: its
  // state is cleared, which has the window system show it again.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::saveFrame() {
  saveSoon_.stop();
  if (!defaults_) return;
  const QByteArray frame = saveGeometry();
  defaults_->setData(kFrameKey, std::string_view(frame.constData(), frame.size()));
}

bool MainWindow::restoreFrame() {
  if (!defaults_) return false;
  const std::optional<std::string> frame = defaults_->data(kFrameKey);
  if (!frame || !restoreGeometry(QByteArray::fromStdString(*frame))) return false;
  // A frame stored by an older build may be smaller than the window allows.
  resize(size().expandedTo(kMinimumSize));
  return true;
}

QRect MainWindow::firstPlacement(const QRect& area, const std::optional<QRect>& keepClear) {
  QRect placed(QPoint(), kContentSize);
  placed.moveTo(area.x() + (area.width() - placed.width()) / 2,
                area.y() + (area.height() - placed.height()) / 2);
  if (!keepClear || !placed.adjusted(0, 0, 0, kFrameAllowance).intersects(*keepClear)) {
    return placed;
  }
  const int room = keepClear->top() - area.top() - kFrameAllowance;
  placed.setHeight(std::clamp(room, kMinimumSize.height(), kContentSize.height()));
  placed.moveTop(area.y() + std::max(0, (room - placed.height()) / 2));
  return placed;
}

void MainWindow::placeFirst(const std::optional<QRect>& keepClear) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect placed = firstPlacement(platform::x11::workArea(*screen), keepClear);
  // The position takes the decorations in, so that they stay in the area.
  resize(placed.size());
  move(placed.topLeft());
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowTitleChange && windowTitle() != title_) {
    setWindowTitle(title_);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  emit closed();
  event->accept();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (isVisible()) saveSoon_.start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (isVisible()) saveSoon_.start();
}

}  // namespace startup

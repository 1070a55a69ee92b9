#include "startup/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "platform/settings/settings_file.h"

namespace startup {

namespace {
// Moves and resizes come in bursts while the user drags; the frame is
// stored once the burst is over.
constexpr int kSaveDelayMs = 300;
}  // namespace

MainWindow::MainWindow(const QString& title,
                       std::shared_ptr<platform::settings::SettingsFile> defaults, QWidget* parent)
    : QMainWindow(parent), title_(title), defaults_(std::move(defaults)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(title);
  setMinimumSize(kMinimumSize);
  resize(kContentSize);
  saveSoon_.setSingleShot(true);
  saveSoon_.setInterval(kSaveDelayMs);
  connect(&saveSoon_, &QTimer::timeout, this, &MainWindow::saveFrame);
  if (!restoreFrame()) centre();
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

void MainWindow::centre() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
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

/*
 * Shows a widget in a small panel beside an anchor and closes it on Escape, on a press elsewhere,
 * or when the screens or the work area change. show() places the window and starts watching;
 * close() stops watching, hides it and tells `onClose`. Presses on this application's windows
 * arrive through the event filter, all others through the raw button monitor.
 */
#include "presentation/transient_panel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/x11/input/raw_button_monitor.h"
#include "platform/x11/work_area.h"
#include "presentation/transient_panel_origin.h"
#include "presentation/window_position.h"

namespace presentation {
namespace {

// Adding the content to the layout makes the container its Qt parent and owner, which is why the
// constructor then releases its unique_ptr.
std::unique_ptr<QWidget> containerFor(QWidget& content, Size size) {
  auto container = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(container.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(&content);
  container->setFixedSize(static_cast<int>(size.width), static_cast<int>(size.height));
  return container;
}

// Qt delivers the second press of a quick pair as a double click, so it has to count too.
bool isPress(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
         type == QEvent::NonClientAreaMouseButtonPress;
}

}  // namespace

TransientPanel::TransientPanel(std::unique_ptr<QWidget> content, Size size)
    : container_(containerFor(*content, size)), content_(content.release()), window_(*container_) {}

TransientPanel::~TransientPanel() { stopWatching(); }

Point TransientPanel::origin(Size size, const Rect& anchor, const Rect& visible) {
  return transientPanelOrigin(size, anchor, visible);
}

void TransientPanel::show(const Rect& near, QScreen* screen, QWindow* pet) {
  if (screen == nullptr) screen = WindowPosition::mainScreen();
  const Rect visible = screen ? WindowPosition::visibleFrame(*screen) : screenlessPanelFrame(near);
  window_.setOrigin(origin(window_.frame().size(), near, visible));
  // A panel already on screen is only moved; watching twice would double the observers.
  if (window_.isVisible()) return;
  if (pet != nullptr) window_.window().setTransientParent(pet);
  window_.orderFrontRegardless();
  startWatching();
}

void TransientPanel::close() {
  // Read before hiding, so that closing a hidden panel does not call `onClose`.
  const bool wasVisible = window_.isVisible();
  stopWatching();
  window_.orderOut();
  if (wasVisible && onClose) onClose();
}

void TransientPanel::startWatching() {
  qApp->installEventFilter(this);
  filteringEvents_ = true;

  rawButtons_ = std::make_unique<platform::x11::RawButtonMonitor>();
  connect(rawButtons_.get(), &platform::x11::RawButtonMonitor::pressed, this,
          [this](QPoint nativePosition) {
            const QScreen* primary = QGuiApplication::primaryScreen();
            // The monitor gives native pixels and topLevelAt() wants logical ones: at ratio 2, 200
            // becomes 100.
            const qreal ratio = primary ? primary->devicePixelRatio() : 1;
            // Presses on this application's windows are the event filter's.
            if (QGuiApplication::topLevelAt(nativePosition / ratio) != nullptr) return;
            closeLater();
          });

  const auto observe = [this](auto* sender, auto signal) {
    screenObservers_.push_back(connect(sender, signal, this, [this] { closeLater(); }));
  };
  observe(qGuiApp, &QGuiApplication::screenAdded);
  observe(qGuiApp, &QGuiApplication::screenRemoved);
  observe(qGuiApp, &QGuiApplication::primaryScreenChanged);
  for (QScreen* screen : QGuiApplication::screens()) observe(screen, &QScreen::geometryChanged);
  observe(&platform::x11::WorkArea::instance(), &platform::x11::WorkArea::changed);
}

void TransientPanel::stopWatching() {
  if (filteringEvents_) qApp->removeEventFilter(this);
  filteringEvents_ = false;
  rawButtons_.reset();
  for (const QMetaObject::Connection& observer : screenObservers_) disconnect(observer);
  screenObservers_.clear();
}

// Queued because close() destroys the monitor and the connections, whose signal may be the one now
// being delivered. Qt drops the call if the panel is gone by then.
void TransientPanel::closeLater() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

bool TransientPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    close();
    return true;
  }
  // Every press reaches its QWindow first (widgets see it after), so the
  // windows alone tell where each press went.
  const bool elsewhere = watched->isWindowType() && watched != &window_.window();
  // The press is not swallowed, so it still acts on the window it hit.
  if (elsewhere && isPress(event->type())) close();
  return false;
}

}  // namespace presentation

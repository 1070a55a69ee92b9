/*
 * Answers on demand whether the surface can be seen, and turns widget events and system
 * notifications into changed(). The signal carries no answer, so a receiver asks canBeSeen()
 * again. Only the two sleep flags are stored here; the rest is read afresh from Qt and the cover
 * watcher. Watching starts in the constructor and ends for good with stopWatching().
 */
#include "works/work_movie_visibility.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include "platform/system-events/system_events.h"
#include "platform/x11/window_cover.h"

namespace works {

using platform::system_events::SystemEvents;

WorkMovieVisibility::WorkMovieVisibility(QWidget& surface, SystemEvents& events)
    : QObject(&surface), surface_(surface) {
  surface_.installEventFilter(this);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &WorkMovieVisibility::changed);
  connect(&events, &SystemEvents::aboutToSleep, this, [this] { setSystemSleeping(true); });
  connect(&events, &SystemEvents::wokeUp, this, [this] { setSystemSleeping(false); });
  connect(&events, &SystemEvents::screensSlept, this, [this] { setDisplaysSleeping(true); });
  connect(&events, &SystemEvents::screensWoke, this, [this] { setDisplaysSleeping(false); });
  watchWindow();
}

WorkMovieVisibility::~WorkMovieVisibility() = default;

bool WorkMovieVisibility::canBeSeen() const {
  if (sleeping_ || displaysSleeping_) return false;
  if (QGuiApplication::applicationState() == Qt::ApplicationHidden) return false;
  const QWidget* host = surface_.window();
  const QWindow* handle = host->windowHandle();
  // A cover counts only while it belongs to the window's present native handle; one made for an
  // earlier handle is ignored.
  const bool covered = cover_ && cover_->window() == handle && cover_->covered();
  return surface_.isVisible() && host->isActiveWindow() &&
         !(host->windowState() & Qt::WindowMinimized) && handle && handle->isExposed() && !covered;
}

void WorkMovieVisibility::setSystemSleeping(bool sleeping) {
  sleeping_ = sleeping;
  // stopWatching() does not cut the SystemEvents connections, so this check is what keeps
  // changed() silent after it.
  if (watching_) emit changed();
}

void WorkMovieVisibility::setDisplaysSleeping(bool sleeping) {
  displaysSleeping_ = sleeping;
  if (watching_) emit changed();
}

void WorkMovieVisibility::stopWatching() {
  watching_ = false;
  disconnect(qGuiApp, nullptr, this, nullptr);
  surface_.removeEventFilter(this);
  if (window_) window_->removeEventFilter(this);
  window_ = nullptr;
  cover_.reset();
}

bool WorkMovieVisibility::eventFilter(QObject* watched, QEvent* event) {
  if (!watching_ || (watched != &surface_ && watched != window_)) return false;
  const bool own = watched == &surface_;
  switch (event->type()) {
    case QEvent::ParentChange:
      if (!own) break;
      // Done before the signal, so that a receiver asking canBeSeen() already finds the cover of
      // the new window.
      watchWindow();
      emit changed();
      break;
    case QEvent::Show:
      // A widget may get its native window only on being shown, so the cover is looked for again
      // here.
      watchCover();
      [[fallthrough]];
    case QEvent::Hide:
    case QEvent::ActivationChange:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      // A filter runs before the watched object handles the event, so an answer read at once could
      // still show the window's old state.
      if (own && event->type() != QEvent::Expose) {
        emit changed();
      } else {
        QMetaObject::invokeMethod(this, &WorkMovieVisibility::changed, Qt::QueuedConnection);
      }
      break;
    default:
      break;
  }
  return false;
}

void WorkMovieVisibility::watchWindow() {
  QWidget* host = surface_.window();
  if (host == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = host;
  if (host != &surface_) host->installEventFilter(this);
  watchCover();
}

void WorkMovieVisibility::watchCover() {
  QWindow* handle = window_ ? window_->windowHandle() : nullptr;
  if (!handle) return cover_.reset();
  // Keeps the watcher while the handle is the same, so repeated Show events do not rebuild it.
  if (cover_ && cover_->window() == handle) return;
  cover_ = std::make_unique<platform::x11::WindowCover>(*handle);
  // Like the window's own events: once the window has taken the change in.
  connect(cover_.get(), &platform::x11::WindowCover::coveredChanged, this,
          &WorkMovieVisibility::changed, Qt::QueuedConnection);
}

}  // namespace works

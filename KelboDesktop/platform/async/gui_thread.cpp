/*
 * Uses the application object both as the target of queued calls and as the mark of the GUI
 * thread; without one, isGuiThread() returns false.
 */
#include "platform/async/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform::async {

void postToGuiThread(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

bool isGuiThread() {
  const auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace platform::async

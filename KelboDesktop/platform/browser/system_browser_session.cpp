/*
 * Turns a sign-in into the waiter of the callback listener. start() sets the waiter and then opens
 * the URL; when a callback comes, the listener calls complete(), which brings the window forward
 * before it hands the text on. waiting_ holds the ticket of a waiter that has been neither called
 * nor withdrawn by this session, and cancel() uses it to withdraw.
 */
#include "platform/browser/system_browser_session.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform::browser {

SystemBrowserSession::SystemBrowserSession(std::string url,
                                           std::shared_ptr<const AnchorWindowProvider> anchor,
                                           SessionCompletion completion, CallbackListener& listener,
                                           URLOpener open)
    : url_(std::move(url)),
      anchor_(std::move(anchor)),
      completion_(std::move(completion)),
      listener_(&listener),
      open_(open ? std::move(open) : URLOpener(&QDesktopServices::openUrl)) {}

// The waiter captures this session's address, so it must be withdrawn before the session goes.
SystemBrowserSession::~SystemBrowserSession() { cancel(); }

bool SystemBrowserSession::start() {
  if (!listener_ || !listener_->start()) return false;
  // Strict parsing refuses a malformed URL instead of correcting it.
  const QUrl url = QUrl::fromEncoded(QByteArray(url_.data(), static_cast<qsizetype>(url_.size())),
                                     QUrl::StrictMode);
  if (!url.isValid()) return false;
  // Waiting first, so a browser that answers at once finds the request.
  waiting_ =
      listener_->setWaiter([this](std::string callbackText) { complete(std::move(callbackText)); });
  if (open_(url)) return true;
  cancel();
  return false;
}

void SystemBrowserSession::cancel() {
  if (waiting_ && listener_) listener_->clearWaiter(*waiting_);
  waiting_.reset();
}

void SystemBrowserSession::complete(std::string callbackText) {
  // The listener has already let go of the waiter, so a later cancel() has nothing to withdraw.
  waiting_.reset();
  if (QWidget* window = anchor_ ? anchor_->anchorWindow() : nullptr) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
  }
  if (completion_) completion_(std::move(callbackText), nullptr);
}

}  // namespace platform::browser

// The system browser's sign-in session on Linux: start() makes sure the
// process's callback listener listens, waits there for the callback, and
// asks the desktop to open the URL in the user's browser; it is false when
// either fails. The session completes only with a callback URL: a browser
// tab cannot be watched or closed, so the user cancels in the program, and
// cancel() only stops waiting. On completion the anchored window is raised
// and activated, as the browser hands control back.
//
// The desktop's opening of the URL can be replaced, for a benchmark that
// plays the browser itself.
//
// GUI thread only; the completion handler is called there.
#pragma once

#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/browser/browser_session.h"
#include "platform/browser/callback_listener.h"

namespace platform::browser {

class SystemBrowserSession final : public BrowserSession {
 public:
  using URLOpener = std::function<bool(const QUrl&)>;

  // An empty opener is the desktop's (QDesktopServices::openUrl).
  SystemBrowserSession(std::string url, std::shared_ptr<const AnchorWindowProvider> anchor,
                       SessionCompletion completion,
                       CallbackListener& listener = CallbackListener::shared(),
                       URLOpener open = {});
  ~SystemBrowserSession() override;

  bool start() override;
  void cancel() override;

 private:
  void complete(std::string callbackText);

  std::string url_;
  std::shared_ptr<const AnchorWindowProvider> anchor_;
  SessionCompletion completion_;
  QPointer<CallbackListener> listener_;
  URLOpener open_;
  std::optional<uint64_t> waiting_;
};

}  // namespace platform::browser

// Sign-in through the system browser.
//
// BrowserAuthorizer is what sign-in code calls: authorize() opens the
// browser at a URL and returns the exact text of the callback URL the
// browser came back with; cancel() ends a running authorization.
//
// SystemBrowserAuthorization drives one browser session at a time, anchored
// to the application's main window (asked anew for every request; it must be
// shown and not minimised). A request ends with the callback URL, or fails
// with CancellationError (the caller's token, cancel(), the user closing the
// browser's sign-in window), APIError busy (another request runs),
// invalidRequest (no window to anchor to), network (the session did not
// start or ended without a URL) or timeout (after `timeout` on the given
// alarm clock, by default the continuous one, which counts the time the
// computer sleeps). Each request has an id; a completion, time-out or
// cancellation that belongs to an earlier request changes nothing.
//
// The driver owns its session; the session's completion, the time-out and
// the cancellation handler hold the driver weakly. A driver destroyed while
// a request runs ends it with CancellationError.
//
// GUI thread only, except that sessions may complete and tokens may be
// cancelled on any thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/async/continuation.h"
#include "platform/browser/browser_session.h"
#include "platform/uuid/uuid.h"

namespace account {

class BrowserAuthorizer {
 public:
  virtual ~BrowserAuthorizer() = default;
  // `callbackScheme` is the callback URL's scheme without "://".
  virtual QCoro::Task<std::string> authorize(std::string url, std::string callbackScheme,
                                             platform::async::CancellationToken token = {}) = 0;
  virtual void cancel() = 0;
};

// Anchors a request's browser session to the window it was started from.
class BrowserSessionAnchor final : public platform::browser::AnchorWindowProvider {
 public:
  explicit BrowserSessionAnchor(QWidget* window) : window_(window) {}
  QWidget* anchorWindow() const override { return window_; }

 private:
  QPointer<QWidget> window_;
};

class SystemBrowserAuthorization final : public QObject, public BrowserAuthorizer {
  Q_OBJECT

 public:
  using WindowProvider = std::function<QWidget*()>;
  using SessionFactory = std::function<std::unique_ptr<platform::browser::BrowserSession>(
      const std::string& url, const std::string& callbackScheme,
      std::shared_ptr<const platform::browser::AnchorWindowProvider> anchor,
      platform::browser::SessionCompletion completion)>;

  static constexpr std::chrono::seconds kDefaultTimeout{600};

  // An empty factory selects the system browser's session
  // (SystemBrowserSession on the process's callback listener).
  explicit SystemBrowserAuthorization(WindowProvider window,
                                      platform::async::Duration timeout = kDefaultTimeout,
                                      SessionFactory makeSession = {},
                                      platform::async::AlarmClock* clock = nullptr);
  ~SystemBrowserAuthorization() override;

  QCoro::Task<std::string> authorize(std::string url, std::string callbackScheme,
                                     platform::async::CancellationToken token = {}) override;
  void cancel() override;

 private:
  using Result = std::variant<std::string, std::exception_ptr>;

  void begin(const platform::UUID& id, const std::string& url, const std::string& callbackScheme);
  // Finishes request `id` if the driver still exists and `id` still runs;
  // finishLater() does so on a later turn of the GUI thread, from any thread.
  static void finishIfRunning(const QPointer<SystemBrowserAuthorization>& self,
                              const platform::UUID& id, Result result, bool cancelSession);
  static void finishLater(QPointer<SystemBrowserAuthorization> self, const platform::UUID& id,
                          Result result, bool cancelSession);
  void finish(Result result, bool cancelSession);

  WindowProvider window_;
  SessionFactory makeSession_;
  platform::async::Duration timeout_;
  platform::async::AlarmClock& clock_;

  std::unique_ptr<platform::browser::BrowserSession> session_;
  std::shared_ptr<BrowserSessionAnchor> anchor_;
  std::optional<platform::async::Continuation<std::string>> continuation_;
  std::optional<platform::UUID> requestID_;
  std::unique_ptr<platform::async::Alarm> deadline_;
};

}  // namespace account

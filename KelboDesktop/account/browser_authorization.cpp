/*
 * Runs a browser sign-in as a coroutine: authorize() checks the request, gives it an id, registers
 * for cancellation and suspends, while begin() starts the session and arms the time-out.
 * Completion, time-out and token cancellation go through finishLater(), which posts to the GUI
 * thread, where finishIfRunning() drops a result whose id is no longer current. All endings meet
 * in finish(), which clears the shared request state and resumes the caller, so the first ending
 * wins.
 */
#include "account/browser_authorization.h"

#include <QScopeGuard>

#include "engine-bridge-core/api_error.h"
#include "platform/async/gui_thread.h"
#include "platform/async/system_clocks.h"
#include "platform/browser/system_browser_session.h"

namespace account {

namespace {

using platform::async::CancellationError;
using platform::browser::BrowserSessionError;

std::exception_ptr cancellation() { return std::make_exception_ptr(CancellationError()); }

std::exception_ptr failure(engine_bridge::APIError::Kind kind) {
  return std::make_exception_ptr(engine_bridge::APIError(kind));
}

// A URL wins over an error beside it; without one, only the user closing
// the browser's window is a cancellation.
std::variant<std::string, std::exception_ptr> completionResult(std::optional<std::string> url,
                                                               std::exception_ptr error) {
  if (url) return std::move(*url);
  if (error) {
    try {
      // An exception_ptr cannot be inspected directly, so it is rethrown to learn its type.
      std::rethrow_exception(error);
    } catch (const BrowserSessionError& sessionError) {
      if (sessionError.code() == BrowserSessionError::Code::closedByUser) {
        return cancellation();
      }
    } catch (...) {
    }
  }
  // Reached with no error, with another session code such as noAnchorWindow, and with exceptions
  // of other types; their details are dropped.
  return failure(engine_bridge::APIError::Kind::network);
}

std::unique_ptr<platform::browser::BrowserSession> systemBrowserSession(
    const std::string& url, const std::string& /*callbackScheme*/,
    std::shared_ptr<const platform::browser::AnchorWindowProvider> anchor,
    platform::browser::SessionCompletion completion) {
  return std::make_unique<platform::browser::SystemBrowserSession>(url, std::move(anchor),
                                                                   std::move(completion));
}

}  // namespace

// The clock is kept by reference, so one passed in must outlive the driver.
SystemBrowserAuthorization::SystemBrowserAuthorization(WindowProvider window,
                                                       platform::async::Duration timeout,
                                                       SessionFactory makeSession,
                                                       platform::async::AlarmClock* clock)
    : window_(std::move(window)),
      makeSession_(makeSession ? std::move(makeSession) : SessionFactory(systemBrowserSession)),
      timeout_(timeout),
      clock_(clock ? *clock : platform::async::continuousClock()) {}

SystemBrowserAuthorization::~SystemBrowserAuthorization() {
  // The posted handlers hold the driver weakly and do nothing once it is gone, so without this the
  // waiting caller would stay suspended.
  if (requestID_) finish(cancellation(), true);
}

QCoro::Task<std::string> SystemBrowserAuthorization::authorize(
    std::string url, std::string callbackScheme, platform::async::CancellationToken token) {
  // Comes before the busy check and the window provider, so a call cancelled beforehand asks for
  // no window.
  token.throwIfCancelled();
  // Thrown before the scope guard below exists, so a refused call cannot end the running request.
  if (requestID_) throw engine_bridge::APIError(engine_bridge::APIError::Kind::busy);
  QWidget* window = window_ ? window_() : nullptr;
  if (window == nullptr || !window->isVisible() || window->isMinimized()) {
    throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidRequest);
  }

  const platform::UUID id = platform::UUID::random();
  requestID_ = id;
  anchor_ = std::make_shared<BrowserSessionAnchor>(window);
  // However the call is left, a request still running is ended with it.
  const QPointer<SystemBrowserAuthorization> self(this);
  // After an ordinary end finish() has already cleared the id and this does nothing; it matters
  // when, for example, the second token check throws.
  const auto leave = qScopeGuard([self, id] { finishIfRunning(self, id, cancellation(), true); });

  const platform::async::CancellationRegistration registration =
      token.onCancel([self, id] { finishLater(self, id, cancellation(), true); });
  // Catches a cancellation made since the first check, for instance by the window provider, before
  // a browser session is made.
  token.throwIfCancelled();

  auto setup = [this, &url, &callbackScheme,
                id](const platform::async::Continuation<std::string>& continuation) {
    // Must be stored before begin(), which calls finish() itself when the session does not start;
    // finish() can fail only a continuation it finds here.
    continuation_ = continuation;
    begin(id, url, callbackScheme);
  };
  co_return co_await platform::async::suspend<std::string>(setup);
}

void SystemBrowserAuthorization::begin(const platform::UUID& id, const std::string& url,
                                       const std::string& callbackScheme) {
  const QPointer<SystemBrowserAuthorization> self(this);
  auto completion = [self, id](std::optional<std::string> callback, std::exception_ptr error) {
    finishLater(self, id, completionResult(std::move(callback), error), false);
  };
  session_ = makeSession_(url, callbackScheme, anchor_, std::move(completion));
  // A session that refuses to start is still cancelled by finish(); a null one is skipped.
  // Returning here keeps the time-out from being armed for a request that has ended.
  if (!session_ || !session_->start()) {
    finish(failure(engine_bridge::APIError::Kind::network), true);
    return;
  }
  // Posted: the alarm must not be disarmed from inside its own call.
  deadline_ = clock_.arm(clock_.now() + timeout_, [self, id] {
    finishLater(self, id, failure(engine_bridge::APIError::Kind::timeout), true);
  });
}

void SystemBrowserAuthorization::finishIfRunning(const QPointer<SystemBrowserAuthorization>& self,
                                                 const platform::UUID& id, Result result,
                                                 bool cancelSession) {
  // An empty requestID_ equals no id, so a late result is also dropped while the driver is idle.
  if (self && self->requestID_ == id) self->finish(std::move(result), cancelSession);
}

void SystemBrowserAuthorization::finishLater(QPointer<SystemBrowserAuthorization> self,
                                             const platform::UUID& id, Result result,
                                             bool cancelSession) {
  // The lambda below is not mutable, so its captures are const; through the shared pointer the
  // result can still be moved out.
  auto pending = std::make_shared<Result>(std::move(result));
  platform::async::postToGuiThread([self = std::move(self), id, pending, cancelSession] {
    finishIfRunning(self, id, std::move(*pending), cancelSession);
  });
}

// Acts at once instead of being posted, and has no effect when idle, as finish() then finds
// neither session nor continuation.
void SystemBrowserAuthorization::cancel() { finish(cancellation(), true); }

void SystemBrowserAuthorization::finish(Result result, bool cancelSession) {
  std::optional<platform::async::Continuation<std::string>> continuation;
  // The continuation is taken and the id and time-out are cleared before the session is cancelled
  // or the caller resumed, so a nested finish() cannot end the request twice.
  continuation.swap(continuation_);
  std::unique_ptr<platform::browser::BrowserSession> session = std::move(session_);
  requestID_.reset();
  deadline_.reset();
  if (cancelSession && session) session->cancel();
  anchor_.reset();
  // From here on only locals are used, because the resumed caller may start another request or
  // destroy the driver.
  if (!continuation) return;
  if (auto* url = std::get_if<std::string>(&result)) {
    continuation->resume(std::move(*url));
  } else {
    continuation->fail(std::get<std::exception_ptr>(result));
  }
}

}  // namespace account

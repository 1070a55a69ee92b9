// The seam over a browser sign-in session, so that the sign-in driver can be
// given another implementation than the system browser's.
//
// A session is made unstarted with the URL to open, the callback scheme, the
// provider of the window it is anchored to, and a completion handler, which
// it calls at most once, with the callback URL's exact text or an error
// (either may be absent), on any thread. start() is true when the session
// began; cancel() ends it without calling the handler. The caller owns the
// session and calls start() and cancel() on the GUI thread.
#pragma once

#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::browser {

// Gives the window a session is anchored to: the one it raises when the
// browser comes back.
class AnchorWindowProvider {
 public:
  virtual ~AnchorWindowProvider() = default;
  // None once the window is gone. GUI thread.
  virtual QWidget* anchorWindow() const = 0;
};

class BrowserSession {
 public:
  virtual ~BrowserSession() = default;
  virtual bool start() = 0;
  virtual void cancel() = 0;
};

// The error a session completes with when the user closed the sign-in
// window of the browser.
class BrowserSessionError : public std::exception {
 public:
  enum class Code { closedByUser = 1, noAnchorWindow = 2 };

  explicit BrowserSessionError(Code code) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override { return "browser session error"; }

 private:
  Code code_;
};

using SessionCompletion =
    std::function<void(std::optional<std::string> callbackText, std::exception_ptr error)>;

}  // namespace platform::browser

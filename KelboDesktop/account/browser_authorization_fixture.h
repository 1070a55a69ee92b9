// Test support for the browser sign-in driver: sessions whose start result
// the test chooses and whose completion it calls, and a driver over them on
// a virtual clock, anchored to a shown window.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/browser_authorization.h"
#include "account/task_failure_test_support.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async-core/clock.h"
#include "testing/event_loop.h"

namespace account::testing {

inline const std::string kAuthorizationURL = "https://127.0.0.1:8443/signin/apple?state=S1";
inline const std::string kCallbackScheme = "kelbo-desktop";
inline const std::string kCallback =
    "kelbo-desktop://auth/callback?ticket=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

// What became of one session the driver made.
struct SessionRecord {
  std::string url;
  std::string callbackScheme;
  std::shared_ptr<const platform::browser::AnchorWindowProvider> anchor;
  platform::browser::SessionCompletion completion;
  int starts = 0;
  int cancels = 0;
};

class RecordedSession final : public platform::browser::BrowserSession {
 public:
  RecordedSession(std::shared_ptr<SessionRecord> record, bool startResult)
      : record_(std::move(record)), startResult_(startResult) {}
  bool start() override {
    ++record_->starts;
    return startResult_;
  }
  void cancel() override { ++record_->cancels; }

 private:
  std::shared_ptr<SessionRecord> record_;
  bool startResult_;
};

// How an authorize call ended, once it has.
struct Outcome : TaskFailure {
  bool done = false;
  std::optional<std::string> url;
};

// Starts authorize() and lets the event loop run until it waits.
inline std::shared_ptr<Outcome> launch(BrowserAuthorizer& browser,
                                       platform::async::CancellationToken token = {}) {
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<std::string> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
    try {
      outcome->url = co_await std::move(task);
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  }(browser.authorize(kAuthorizationURL, kCallbackScheme, token), outcome);
  testing_support::settle();
  return outcome;
}

struct DriverFixture : ::testing::Test {
  DriverFixture() { window.show(); }
  // A request still running is ended; its caller resumes on the event loop.
  ~DriverFixture() override {
    if (driver) driver->cancel();
    driver.reset();
    testing_support::settle();
  }

  std::shared_ptr<SystemBrowserAuthorization> makeDriver() {
    return std::make_shared<SystemBrowserAuthorization>(
        [this]() -> QWidget* { return anchor; }, std::chrono::seconds(600),
        [this](const std::string& url, const std::string& scheme,
               std::shared_ptr<const platform::browser::AnchorWindowProvider> anchor,
               platform::browser::SessionCompletion completion) {
          auto record = std::make_shared<SessionRecord>(
              SessionRecord{url, scheme, std::move(anchor), std::move(completion)});
          sessions.push_back(record);
          return std::make_unique<RecordedSession>(record, startResult);
        },
        &clock);
  }

  // Calls the session's completion as the browser would, then lets the
  // driver act on it.
  static void complete(const SessionRecord& session, std::optional<std::string> url,
                       std::exception_ptr error = nullptr) {
    session.completion(std::move(url), std::move(error));
    testing_support::settle();
  }

  void advance(platform::async::Duration step) {
    clock.advance(step);
    testing_support::settle();
  }

  QWidget window;
  QWidget* anchor = &window;
  bool startResult = true;
  platform::async::VirtualClock clock;
  std::vector<std::shared_ptr<SessionRecord>> sessions;
  std::shared_ptr<SystemBrowserAuthorization> driver = makeDriver();
};

}  // namespace account::testing

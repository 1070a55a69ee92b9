/*
 * Exercises the sign-in driver with recorded sessions and a virtual clock. The tests launch a
 * call, then complete its session, move the clock or cancel, and read both the outcome and how
 * often the session was cancelled. Several launch once more afterwards, to show that the ending
 * left the driver idle.
 */
#include "account/browser_authorization.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "account/browser_authorization_fixture.h"

namespace account {
namespace {

using namespace std::chrono_literals;
using platform::async::CancellationToken;
using platform::browser::BrowserSessionError;
using testing::kCallback;
using testing::launch;
using Kind = engine_bridge::APIError::Kind;

using BrowserDriver = testing::DriverFixture;

TEST_F(BrowserDriver, ReturnsTheCallbackAndNeverTimesOutAfterwards) {
  const auto outcome = launch(*driver);
  ASSERT_EQ(sessions.size(), 1u);
  const auto& session = *sessions[0];
  EXPECT_EQ(session.url, testing::kAuthorizationURL);
  EXPECT_EQ(session.callbackScheme, testing::kCallbackScheme);
  EXPECT_EQ(session.anchor->anchorWindow(), &window);
  EXPECT_EQ(session.starts, 1);
  EXPECT_FALSE(outcome->done);

  // An error beside a URL is ignored.
  complete(session, kCallback, std::make_exception_ptr(std::runtime_error("beside")));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->url, kCallback);
  // A session that reported its own end is not cancelled as well.
  EXPECT_EQ(session.cancels, 0);

  // Passes the whole time-out after the request has ended; an alarm left armed would fire here,
  // and the next request must still be able to wait.
  advance(600s);
  const auto next = launch(*driver);
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(next->done);
}

TEST_F(BrowserDriver, SessionEndedWithoutAURL) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool cancelled;
  };
  // Of these endings just closedByUser counts as a cancellation; the others, a missing error
  // included, become a network failure.
  const Case cases[] = {
      {"user closed the browser's window",
       std::make_exception_ptr(BrowserSessionError(BrowserSessionError::Code::closedByUser)), true},
      {"another session error",
       std::make_exception_ptr(BrowserSessionError(BrowserSessionError::Code::noAnchorWindow)),
       false},
      {"another error", std::make_exception_ptr(std::runtime_error("x")), false},
      {"no error", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = launch(*driver);
    // Each round adds a session, so back() is the current one. That the launch made one also shows
    // the previous round left the driver idle.
    complete(*sessions.back(), std::nullopt, c.error);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->cancelled(), c.cancelled);
    // A cancellation is not an APIError, so no kind is expected for it.
    EXPECT_EQ(outcome->apiError(), c.cancelled ? std::nullopt : std::optional(Kind::network));
    EXPECT_EQ(sessions.back()->cancels, 0);
  }
}

TEST_F(BrowserDriver, SecondRequestWhileOneWaitsIsBusy) {
  const auto first = launch(*driver);
  const auto second = launch(*driver);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->apiError(), Kind::busy);
  // The refused call must not have opened a second browser session.
  EXPECT_EQ(sessions.size(), 1u);

  complete(*sessions[0], kCallback);
  EXPECT_EQ(first->url, kCallback);
  EXPECT_EQ(sessions[0]->cancels, 0);
}

TEST_F(BrowserDriver, WindowThatCannotAnchorOpensNoBrowser) {
  // A QWidget stays hidden until shown, so this one fails the visibility check.
  QWidget hidden;
  QWidget minimised;
  // Shown but minimised, so that the minimised state is what gets it refused.
  minimised.showMinimized();
  QWidget* const windows[] = {nullptr, &hidden, &minimised};
  for (QWidget* window : windows) {
    anchor = window;
    const auto outcome = launch(*driver);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->apiError(), Kind::invalidRequest);
  }
  EXPECT_TRUE(sessions.empty());

  // The same window is accepted once restored: its state is read at the time of the call, and the
  // refusals left no request behind.
  minimised.showNormal();
  anchor = &minimised;
  const auto outcome = launch(*driver);
  EXPECT_FALSE(outcome->done);
  EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(BrowserDriver, SessionThatDoesNotStartIsANetworkFailure) {
  startResult = false;
  const auto outcome = launch(*driver);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->apiError(), Kind::network);
  // finish() cancels the session even though start() returned false.
  EXPECT_EQ(sessions[0]->cancels, 1);

  startResult = true;
  EXPECT_FALSE(launch(*driver)->done);
}

TEST_F(BrowserDriver, TimesOutOnTheGivenClockAndIgnoresLateCompletions) {
  const auto first = launch(*driver);
  // One second short of the fixture's 600 the call still waits; the next step reaches 599 + 1 =
  // 600 and the alarm fires.
  advance(599s);
  EXPECT_FALSE(first->done);
  advance(1s);
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->apiError(), Kind::timeout);
  EXPECT_EQ(sessions[0]->cancels, 1);

  // Nothing is running now, so this late completion finds no request to end.
  complete(*sessions[0], kCallback);
  const auto second = launch(*driver);
  // Now a request is running, but the first session's completion still carries the first request's
  // id, so the stale URL must not reach the second caller.
  complete(*sessions[0], "kelbo-desktop://auth/callback?ticket=stale");
  EXPECT_FALSE(second->done);

  complete(*sessions[1], kCallback);
  EXPECT_EQ(second->url, kCallback);
}

TEST_F(BrowserDriver, CancelEndsOnlyARunningRequest) {
  // Cancelling an idle driver must leave no mark that would end the next request.
  driver->cancel();
  const auto outcome = launch(*driver);
  EXPECT_FALSE(outcome->done);

  driver->cancel();
  testing_support::settle();
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(outcome->cancelled());
  EXPECT_EQ(sessions[0]->cancels, 1);

  // The cancelled session completes late; its URL must not be added to an outcome already settled.
  complete(*sessions[0], kCallback);
  EXPECT_FALSE(outcome->url);
  EXPECT_FALSE(launch(*driver)->done);
}

TEST_F(BrowserDriver, CallerCancellation) {
  // The three moments meet different guards in authorize(): the first token check, the second one
  // after the window provider has run, and the registered handler once the call is suspended.
  enum class When { before, whileAskingForTheWindow, whileWaiting };
  struct Case {
    const char* name;
    When when;
    size_t sessionsMade;
  };
  const Case cases[] = {
      {"before the call", When::before, 0},
      {"while the window is asked for", When::whileAskingForTheWindow, 0},
      {"while the browser is open", When::whileWaiting, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rounds share the fixture's vector; clearing it lets the counts and index 0 below refer to
    // this round.
    sessions.clear();
    CancellationToken token;
    int windowAsked = 0;
    auto caller = std::make_shared<SystemBrowserAuthorization>(
        [&]() -> QWidget* {
          ++windowAsked;
          // Cancels between the two token checks, so the second must stop the call before the
          // session factory runs.
          if (c.when == When::whileAskingForTheWindow) token.cancel();
          return &window;
        },
        600s,
        [&](const std::string&, const std::string&, auto,
            platform::browser::SessionCompletion completion) {
          // Just the completion is kept, since this test does not read the URL, scheme or anchor.
          sessions.push_back(std::make_shared<testing::SessionRecord>(
              testing::SessionRecord{{}, {}, {}, std::move(completion)}));
          return std::make_unique<testing::RecordedSession>(sessions.back(), true);
        },
        &clock);
    if (c.when == When::before) token.cancel();
    const auto outcome = launch(*caller, token);
    if (c.when == When::whileWaiting) {
      EXPECT_FALSE(outcome->done);
      token.cancel();
      testing_support::settle();
    }
    ASSERT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->cancelled());
    // The first token check comes before the window provider, so a call cancelled beforehand never
    // asks for a window.
    EXPECT_EQ(windowAsked, c.when == When::before ? 0 : 1);
    ASSERT_EQ(sessions.size(), c.sessionsMade);
    if (c.sessionsMade > 0) {
      EXPECT_EQ(sessions[0]->cancels, 1);
    }

    // The driver is idle again.
    const auto next = launch(*caller);
    EXPECT_FALSE(next->done);
    // The fixture's destructor ends requests of its own driver only, so this one is ended and
    // settled here.
    caller->cancel();
    testing_support::settle();
  }
}

TEST_F(BrowserDriver, DriverGoneWhileWaitingEndsTheCall) {
  const auto outcome = launch(*driver);
  const auto session = sessions[0];
  driver.reset();
  // The destructor ends the request, but the caller resumes on the event loop.
  testing_support::settle();
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(outcome->cancelled());
  EXPECT_EQ(session->cancels, 1);
  // The record still holds the completion, whose weak pointer to the driver is now null; calling
  // it, or letting the time-out pass, must do nothing.
  complete(*session, kCallback);
  advance(600s);
}

}  // namespace
}  // namespace account

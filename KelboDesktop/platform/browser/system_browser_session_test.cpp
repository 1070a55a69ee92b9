/*
 * Runs browser sign-in sessions against a real callback socket in a temporary folder, with the
 * browser replaced by a lambda that records the URLs. The test thread runs the event loop that
 * serves the listener while deliver() sends a callback from a second thread, so the send's result
 * shows whether a session was waiting. Sessions share the fixture's listener, window and record
 * vectors.
 */
#include "platform/browser/system_browser_session.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include "platform/browser-channel/callback_channel.h"
#include "testing/event_loop.h"

namespace platform::browser {
namespace {

using namespace std::chrono_literals;

const std::string kURL = "https://127.0.0.1:8443/signin/google?state=a%2Fb";
const std::string kSessionCallback = "kelbo-desktop://auth/callback?ticket=x%2Fy#f";

class Anchor final : public AnchorWindowProvider {
 public:
  explicit Anchor(QWidget* window) : window_(window) {}
  QWidget* anchorWindow() const override { return window_; }

 private:
  QWidget* window_;
};

struct DefaultSession : ::testing::Test {
  // The blocking client, on a thread of its own while this thread serves.
  SendResult deliver() {
    SendResult result = SendResult::failed;
    std::unique_ptr<QThread> thread(QThread::create([&] {
      result = sendMessage(listener.socketPath(),
                           {CallbackMessage::Kind::callback, kSessionCallback}, 2s);
    }));
    thread->start();
    // Calling wait() straight away would block the event loop that has to answer the sender. The
    // loop runs until the thread is done, and only after wait() is result read, so it needs no
    // lock.
    EXPECT_TRUE(testing_support::runUntil([&] { return thread->isFinished(); }));
    thread->wait();
    return result;
  }

  std::unique_ptr<SystemBrowserSession> makeSession(std::string url, bool opens) {
    return std::make_unique<SystemBrowserSession>(
        std::move(url), std::make_shared<Anchor>(&window),
        [this](std::optional<std::string> text, std::exception_ptr error) {
          completions.push_back(text.value_or("<none>"));
          EXPECT_FALSE(error);
        },
        listener,
        [this, opens](const QUrl& url) {
          opened.push_back(url.toEncoded().toStdString());
          return opens;
        });
  }

  QTemporaryDir runtime;
  // Must stay below runtime: the path is built from that folder, and the listener is destroyed
  // before the folder is removed.
  CallbackListener listener{runtime.path() + "/s.socket"};
  QWidget window;
  std::vector<std::string> opened;
  std::vector<std::string> completions;
};

TEST_F(DefaultSession, CompletesWithTheCallbackAndRaisesItsWindow) {
  window.showMinimized();
  auto session = makeSession(kURL, true);
  ASSERT_TRUE(session->start());
  EXPECT_EQ(opened, std::vector<std::string>{kURL});
  EXPECT_TRUE(completions.empty());

  EXPECT_EQ(deliver(), SendResult::delivered);
  EXPECT_EQ(completions, std::vector<std::string>{kSessionCallback});
  EXPECT_FALSE(window.isMinimized());
  // The first callback ended the wait, so a second one finds nobody, although the session object
  // still exists.
  EXPECT_EQ(deliver(), SendResult::noneWaiting);
}

TEST_F(DefaultSession, StopsWaitingWhenItDidNotStartOrEnded) {
  enum class End { openingFails, invalidURL, cancel, destroyed };
  for (const End end : {End::openingFails, End::invalidURL, End::cancel, End::destroyed}) {
    opened.clear();
    auto session =
        makeSession(end == End::invalidURL ? "https://exa mple/x" : kURL, end != End::openingFails);
    const bool started = session->start();
    EXPECT_EQ(started, end == End::cancel || end == End::destroyed);
    // The URL with a space in its host is turned down before the opener runs (0 calls); an opener
    // that fails has still been called (1).
    EXPECT_EQ(opened.size(), end == End::invalidURL ? 0u : 1u);
    if (end == End::cancel) session->cancel();
    if (end == End::destroyed) session.reset();
    // Also shows that the shared listener is free again for the next pass of the loop.
    EXPECT_EQ(deliver(), SendResult::noneWaiting);
  }
  EXPECT_TRUE(completions.empty());
}

TEST_F(DefaultSession, DoesNotStartWhereAnotherInstanceListens) {
  // Holds the socket path first, so the session has to give up before it opens the browser.
  CallbackListener other(listener.socketPath());
  ASSERT_TRUE(other.start());
  auto session = makeSession(kURL, true);
  EXPECT_FALSE(session->start());
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace platform::browser

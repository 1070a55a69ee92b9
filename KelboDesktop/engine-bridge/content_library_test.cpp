/*
 * Drives a ContentLibrary against the scripted engine of test_engine and checks when it opens its
 * handle, which commands it sends, which replies it refuses and what closing waits for. The
 * fixture resets the shared script before a test, so the counters read through opens(), commands()
 * and destroys() start afresh, and places the root inside a temporary folder. finish() runs a task
 * to its end and rethrows what it threw, which is how the tests see errors. Tests close their
 * library before it goes out of scope.
 */
#include "engine-bridge/content_library.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app-base/desktop_error.h"
#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/async-core/cancellation.h"
#include "testing/event_loop.h"

namespace engine_bridge {
namespace {

namespace fs = std::filesystem;
using engine_bridge::APIError;
using platform::json::Dictionary;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;

class ContentLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { test_engine::reset(); }
  // Runs before scratch_ is destroyed, whose destructor deletes the folder, so whatever the
  // library left there has to be deletable by now.
  void TearDown() override { test_engine::makeRemovable(scratch_.path().toStdString()); }

  // Counts attempts, failed ones included: a failed open, a failed call and a successful open make
  // 3.
  int opens() const {
    return test_engine::with([](test_engine::Script& s) { return s.libraryOpens; });
  }
  size_t commands() const {
    return test_engine::with([](test_engine::Script& s) { return s.requests.size(); });
  }
  size_t destroys() const {
    return test_engine::with([](test_engine::Script& s) { return s.libraryDestroys.size(); });
  }

  QTemporaryDir scratch_;
  // Initialized from scratch_, so it must stay declared after it. The "library" folder itself is
  // not created here, which lets a test see whether the library has touched the disk.
  const fs::path root_ = fs::path(scratch_.path().toStdString()) / "library";
};

TEST_F(ContentLibraryTest, OpensOnFirstUseOnlyAndHandsOutOneToken) {
  ContentLibrary library(root_, test_engine::api());
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(finish(library.open()), finish(library.open()));
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(finish(library.call({{"operation", "stats"}})).at("objects"), 0);
  EXPECT_EQ(opens(), 1);
  finish(library.close());
}

TEST_F(ContentLibraryTest, AFailedOpenLeavesItUnopenedSoTheNextCallTriesAgain) {
  // A file where the root's parent folder must be.
  const fs::path blocked = root_.parent_path() / "blocked";
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // library tries to open.
  std::ofstream(blocked) << "not a folder";
  ContentLibrary library(blocked / "library", test_engine::api());
  try {
    finish(library.open());
    FAIL() << "opened";
  } catch (const app_base::DesktopError& error) {
    EXPECT_EQ(error.message(), "Unable to open content library");
  }
  // A call opens the library by itself, so it runs into the same obstacle and counts as the second
  // attempt.
  EXPECT_THROW(finish(library.call({{"operation", "stats"}})), app_base::DesktopError);

  fs::remove(blocked);
  EXPECT_EQ(finish(library.open()), finish(library.open()));
  EXPECT_EQ(opens(), 3);
  finish(library.close());
}

TEST_F(ContentLibraryTest, CommandsUpToEightMebibytesReachTheLibrary) {
  ContentLibrary library(root_, test_engine::api());
  // {"operation":"stats","pad":"…"}, which the library reads as "stats".
  const size_t frame = std::string(R"({"operation":"stats","pad":""})").size();
  // The frame is 30 bytes and spaces need no escaping, so padding of kMaxCommand - 30 makes the
  // written command exactly kMaxCommand bytes long.
  Dictionary command{{"operation", "stats"},
                     {"pad", std::string(ContentLibrary::kMaxCommand - frame, ' ')}};
  EXPECT_EQ(finish(library.call(command)).at("objects"), 0);
  EXPECT_EQ(commands(), 1u);

  // One byte more is refused before the engine sees it, so the count of commands stays at 1.
  command["pad"] = std::string(ContentLibrary::kMaxCommand - frame + 1, ' ');
  try {
    finish(library.call(command));
    FAIL() << "sent";
  } catch (const APIError& error) {
    EXPECT_EQ(error, APIError(APIError::Kind::responseTooLarge));
  }
  EXPECT_EQ(commands(), 1u);
  finish(library.close());
}

TEST_F(ContentLibraryTest, RefusesEveryReplyWithoutAValueObject) {
  // Tells the layers apart: failed is JSON without an object under "value", invalidResponse is no
  // reply at all, parseError is text that is not complete JSON.
  enum class Thrown { failed, invalidResponse, parseError };
  struct Case {
    std::optional<std::string> reply;  // none: the engine's own
    bool nullReply;
    Thrown thrown;
  };
  const Case cases[] = {
      {std::nullopt, false, Thrown::failed},  // {"error":"Unknown content operation"}
      {R"({"error":"Disk full"})", false, Thrown::failed},
      {R"({"value":[]})", false, Thrown::failed},
      {R"({"value":3})", false, Thrown::failed},
      {R"([{"value":{}}])", false, Thrown::failed},
      {std::nullopt, true, Thrown::invalidResponse},
      {"", false, Thrown::parseError},
      {"{\"value\":", false, Thrown::parseError},
  };
  ContentLibrary library(root_, test_engine::api());
  for (const Case& c : cases) {
    // Both fields are set for each case, so nothing scripted for the previous one carries over.
    test_engine::with([&](test_engine::Script& s) {
      s.reply = c.reply;
      s.nullReply = c.nullReply;
    });
    const std::string name = c.reply.value_or(c.nullReply ? "(none)" : "(engine)");
    try {
      // The operation is one the engine does not know, so the case without a scripted reply gets a
      // genuine error from it.
      finish(library.call({{"operation", "no_such_operation"}}));
      ADD_FAILURE() << name << " accepted";
    } catch (const app_base::DesktopError& error) {
      EXPECT_EQ(c.thrown, Thrown::failed) << name;
      // The message is the same whatever the engine reported; "Disk full" does not appear in it.
      EXPECT_EQ(error.message(), "Content library operation failed");
    } catch (const APIError& error) {
      EXPECT_EQ(c.thrown, Thrown::invalidResponse) << name;
      EXPECT_EQ(error, APIError(APIError::Kind::invalidResponse));
    } catch (const platform::json::ParseError&) {
      EXPECT_EQ(c.thrown, Thrown::parseError) << name;
    }
  }
  // A refused reply still has to be given back to the engine, on the throwing paths too.
  test_engine::with([](test_engine::Script& s) {
    EXPECT_TRUE(s.outstanding.empty());
    EXPECT_EQ(s.badFrees, 0);
  });
  finish(library.close());
}

TEST_F(ContentLibraryTest, ACommandThatCannotBeWrittenIsRefusedBeforeTheEngine) {
  ContentLibrary library(root_, test_engine::api());
  // A 0xff byte cannot occur in UTF-8, so writing the command as JSON throws before there is
  // anything to send.
  EXPECT_THROW(finish(library.call({{"operation", "\xff"}})), platform::json::Json::type_error);
  EXPECT_EQ(commands(), 0u);
  finish(library.close());
}

TEST_F(ContentLibraryTest, ClosingANeverOpenedLibraryOpensNothingAndEndsItsUse) {
  ContentLibrary library(root_, test_engine::api());
  finish(library.close());
  EXPECT_EQ(opens(), 0);
  // Closing is final: a later open or call is cancelled instead of opening the root, while a
  // second close simply completes.
  EXPECT_THROW(finish(library.open()), platform::async::CancellationError);
  EXPECT_THROW(finish(library.call({{"operation", "stats"}})), platform::async::CancellationError);
  finish(library.close());
  EXPECT_EQ(opens(), 0);
}

TEST_F(ContentLibraryTest, CloseReturnsOnlyOnceTheLastHolderLetGoAndTheHandleIsGone) {
  ContentLibrary library(root_, test_engine::api());
  auto held = finish(library.open());
  bool closed = false;
  // The closure needs a name: the coroutine reaches its captures through the closure object, which
  // must outlive the suspended call.
  auto closing = [&]() -> QCoro::Task<void> {
    co_await library.close();
    closed = true;
  };
  // The task starts at once, and a QCoro coroutine runs on after its Task object is dropped.
  closing();
  settle();
  EXPECT_FALSE(closed);
  EXPECT_EQ(destroys(), 0u);
  // New holders are turned away as soon as closing has begun, even while it still waits for the
  // old one.
  EXPECT_THROW(finish(library.open()), platform::async::CancellationError);

  // The last holder lets go on a thread of its own.
  std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
  ASSERT_TRUE(runUntil([&] { return closed; }));
  test_engine::with([](test_engine::Script& s) {
    // Inside the lambda a failed ASSERT only leaves the lambda, which is enough to protect the
    // index below.
    ASSERT_EQ(s.libraryDestroys.size(), 1u);
    EXPECT_NE(s.libraryDestroys[0], std::this_thread::get_id());
  });
  // The root's lock went with the handle.
  ContentLibrary again(root_, test_engine::api());
  EXPECT_NO_THROW(finish(again.open()));
  finish(again.close());
}

}  // namespace
}  // namespace engine_bridge

/*
 * Drives AppTermination through scripted decisions and checks the exit statuses and log lines it
 * passes to its two closures. A table pairs sequences of requests and replies with the exits they
 * must cause, so a repeated request or reply shows up as an extra entry. A second test waits for
 * two log lines, ends the termination and checks that no more follow.
 */
#include "startup/app_termination.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/event_loop.h"

namespace startup {
namespace {

using Reply = AppTermination::Reply;

struct Ending {
  // Both vectors come before `termination`, so they are destroyed after it and its closures have
  // somewhere to write for as long as it exists.
  std::vector<int> exits;
  std::vector<std::string> lines;
  AppTermination termination{[this](int status) { exits.push_back(status); },
                             [this](const std::string& line) { lines.push_back(line); },
                             std::chrono::milliseconds(20)};
};

TEST(AppTermination, EndsOnceWithTheStatusOfHowTheStartWent) {
  struct Case {
    const char* name;
    std::vector<Reply> answers;
    bool startFailed;
    bool replyAfter;
    std::vector<int> exits;
  };
  const std::vector<Case> cases{
      {"now ends at once", {Reply::terminateNow}, false, false, {0}},
      {"later waits for the reply", {Reply::terminateLater}, false, false, {}},
      {"the reply ends it", {Reply::terminateLater}, false, true, {0}},
      {"a second request while waiting adds nothing",
       {Reply::terminateLater, Reply::terminateLater},
       false,
       true,
       {0}},
      {"a request after the end is not asked",
       {Reply::terminateNow, Reply::terminateNow},
       false,
       false,
       {0}},
      {"a failed start ends with 1", {Reply::terminateNow}, true, false, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending ending;
    size_t asked = 0;
    // Each ask takes the next scripted answer; one ask too many makes at() throw.
    ending.termination.setDecision([&] { return c.answers.at(asked++); });
    if (c.startFailed) ending.termination.markStartFailed();
    for (size_t i = 0; i < c.answers.size(); ++i) ending.termination.request();
    if (c.replyAfter) {
      ending.termination.reply(true);
      // The repeated reply must not add a second exit.
      ending.termination.reply(true);
    }
    EXPECT_EQ(ending.exits, c.exits);
    EXPECT_LE(asked, c.answers.size());
  }
}

TEST(AppTermination, NamesTheStageStillWaitingUntilTheEnd) {
  Ending ending;
  ending.termination.setDecision([] { return Reply::terminateLater; });
  ending.termination.request();
  ending.termination.waitingFor("the companion workspace");
  ASSERT_TRUE(testing_support::runUntil([&] { return ending.lines.size() >= 2; }));
  EXPECT_EQ(ending.lines.front(), "Kelbo termination: still waiting for the companion workspace");
  ending.termination.reply(true);
  const size_t logged = ending.lines.size();
  // Waits four times the 20 ms given to AppTermination, long enough for a further line to show.
  testing_support::runUntil([] { return false; }, std::chrono::milliseconds(80));
  EXPECT_EQ(ending.lines.size(), logged);
  EXPECT_EQ(ending.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace startup

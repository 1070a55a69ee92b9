/*
 * Tests both sides of the restart against a real store in a temporary folder. The fixture's hooks
 * read its fields and append to log_ and events_, so a case sets the fields, builds a recovery
 * with make and checks what was written, called or reported. The launch tests write their intent
 * through the store first, then run configure as a new process would.
 */
#include "startup/update_restart_recovery.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

namespace startup {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// A fixed "now" well after the reference date.
const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

account::LocalAccount ada(std::string sessionKey = "s-1") {
  account::LocalAccount account;
  account.id = "42";
  account.displayName = "Ada";
  account.sessionKey = std::move(sessionKey);
  return account;
}

std::string readRecoveryFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateRestartRecoveryTest : public ::testing::Test {
 protected:
  // The hooks capture the fixture and read its fields when called, so a test may change account_
  // or windowVisible_ after this returns; the recovery must not outlive the fixture.
  UpdateRestartRecovery make(std::string build = "120") {
    UpdateRestartRecovery::Hooks hooks;
    hooks.savePets = [this] { log_.push_back("save pets"); };
    hooks.account = [this] { return account_; };
    hooks.mainWindowVisible = [this] { return windowVisible_; };
    hooks.dismissDetails = [this] { log_.push_back("dismiss details"); };
    hooks.track = [this](const analytics::AnalyticsEvent& event) { events_.push_back(event); };
    return UpdateRestartRecovery(library(), std::move(build), std::move(hooks),
                                 [this] { return now_; });
  }
  // The folder is not created here: a successful save has to make it, and a test can block it by
  // putting something else at this path.
  std::filesystem::path library() const { return dir_.path().toStdString() + "/library"; }
  std::filesystem::path file() const { return library() / "update-restart.json"; }

  void writeIntent(const update::UpdateRestartIntent& intent) {
    // Going through the store gives the launch tests the same format that beforeRestart writes.
    update::UpdateRestartStore(file()).save(intent);
  }

  QTemporaryDir dir_;
  Clock::time_point now_ = kNow;
  std::optional<account::LocalAccount> account_ = ada();
  bool windowVisible_ = true;
  std::vector<std::string> log_;
  std::vector<analytics::AnalyticsEvent> events_;
};

TEST_F(UpdateRestartRecoveryTest, BeforeRestartWritesTheIntentInTheStoreFormat) {
  struct Case {
    const char* name;
    std::optional<account::LocalAccount> account;
    bool windowVisible;
    std::string expected;
  };
  const double created = update::referenceSeconds(kNow);
  // kNow is a whole number of seconds, so the cast loses nothing; std::to_string on the double
  // itself would append six decimals and never match the JSON.
  const std::string at = std::to_string(static_cast<int64_t>(created));
  const Case cases[] = {
      {"signed in, window open", ada(), true,
       R"({"targetBuild":"121","accountID":"42","sessionKey":"s-1","hidden":false,)"
       R"("mainWindowVisible":true,"createdAt":)" +
           at + "}"},
      {"signed out, window closed", std::nullopt, false,
       R"({"targetBuild":"121","accountID":"","sessionKey":"","hidden":false,)"
       R"("mainWindowVisible":false,"createdAt":)" +
           at + "}"},
  };
  for (const Case& c : cases) {
    account_ = c.account;
    windowVisible_ = c.windowVisible;
    // The cases share one fixture, so calls logged by the previous case would otherwise break the
    // exact comparison below.
    log_.clear();
    UpdateRestartRecovery recovery = make();
    EXPECT_TRUE(recovery.beforeRestart(update::UpdateRelease("2.1", "121"))) << c.name;
    EXPECT_EQ(readRecoveryFile(file()), c.expected) << c.name;
    EXPECT_EQ(log_, (std::vector<std::string>{"save pets", "dismiss details"})) << c.name;
  }
}

TEST_F(UpdateRestartRecoveryTest, AFailedSaveRefusesTheRestartWithThePetsSaved) {
  // A regular file at the folder's path keeps the store from creating its file beneath it, which
  // makes the save throw.
  std::ofstream(dir_.path().toStdString() + "/library") << "a file where the folder goes";
  UpdateRestartRecovery recovery = make();
  EXPECT_FALSE(recovery.beforeRestart(update::UpdateRelease("2.1", "121")));
  // No "dismiss details" here: beforeRestart returns before reaching that hook when the save
  // fails.
  EXPECT_EQ(log_, (std::vector<std::string>{"save pets"}));
}

TEST_F(UpdateRestartRecoveryTest, LaunchTakesTheIntentOnceValidOrNot) {
  struct Case {
    const char* name;
    std::optional<update::UpdateRestartIntent> intent;
    bool windowVisible;
    bool installed;
  };
  const double created = update::referenceSeconds(kNow);
  auto intent = [created](std::string build, bool visible, double age) {
    update::UpdateRestartIntent out;
    out.targetBuild = std::move(build);
    out.accountID = "42";
    out.sessionKey = "s-1";
    out.mainWindowVisible = visible;
    // The age is subtracted, so 60 dates the intent a minute before now and -5 dates it five
    // seconds ahead.
    out.createdAt = created - age;
    return out;
  };
  // The three rejected intents all say the window was hidden, yet a visible window is expected:
  // that can only come from the default, which proves the intent was dropped and not merely left
  // unreported.
  const Case cases[] = {
      {"no intent", std::nullopt, true, false},
      {"window was open", intent("120", true, 60), true, true},
      {"window was closed", intent("120", false, 60), false, true},
      {"another build", intent("119", false, 60), true, false},
      {"a day old", intent("120", false, 86'400), true, false},
      {"dated in the future", intent("120", false, -5), true, false},
  };
  for (const Case& c : cases) {
    events_.clear();
    // With no intent nothing is written, and no earlier case can leave a file behind, since each
    // one checks that it is gone.
    if (c.intent) writeIntent(*c.intent);
    UpdateRestartRecovery recovery = make("120");
    recovery.configure();
    EXPECT_EQ(recovery.launchWindowVisible(), c.windowVisible) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file())) << c.name;
    // An assertion that ends the test, because the lines below index events_[0].
    ASSERT_EQ(events_.size(), c.installed ? 1u : 0u) << c.name;
    if (c.installed) {
      const auto expected = analytics::AnalyticsEvent::updateResult(
          analytics::AnalyticsEvent::UpdatePhase::installed, "120", std::nullopt);
      EXPECT_EQ(events_[0].name(), expected.name());
      EXPECT_EQ(events_[0].parameters(), expected.parameters());
    }
  }
}

TEST_F(UpdateRestartRecoveryTest, OnlyTheFirstMatchingAccountRecoversItsPets) {
  struct Case {
    const char* name;
    std::string accountID;
    account::LocalAccount signsIn;
    bool recovered;
  };
  const Case cases[] = {
      {"same account and session", "42", ada(), true},
      {"another session key", "42", ada("s-2"), false},
      {"restart while signed out", "", ada(), false},
  };
  for (const Case& c : cases) {
    update::UpdateRestartIntent written;
    written.targetBuild = "120";
    written.accountID = c.accountID;
    // A restart while signed out stores both fields empty, as beforeRestart does without an
    // account.
    written.sessionKey = c.accountID.empty() ? "" : "s-1";
    written.mainWindowVisible = true;
    written.createdAt = update::referenceSeconds(kNow);
    writeIntent(written);
    UpdateRestartRecovery recovery = make("120");
    recovery.configure();
    EXPECT_EQ(recovery.takeCompanionRecovery(c.signsIn).has_value(), c.recovered) << c.name;
    // Holds for the refused sign-ins as well: the first attempt consumes the intent whatever its
    // outcome, so the matching account that follows gets nothing.
    EXPECT_FALSE(recovery.pending()) << c.name;
    // Signing in again later never receives it a second time.
    EXPECT_FALSE(recovery.takeCompanionRecovery(ada()).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace startup

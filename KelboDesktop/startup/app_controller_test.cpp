/*
 * Drives the application controller from launch to termination against scripted surroundings: an
 * in-memory vault, a recording analytics provider and a browser that waits for the test's answer.
 * Alerts, log lines, exit statuses and shell operations land in lists that the tests read. A test
 * launches by calling started() itself, then turns the event loop with runUntil until the account,
 * the desktop or the termination reaches the state it needs. Outcomes are judged from those lists,
 * the requests the fixture's service saw and the recorded event names. A controller whose services
 * were built is quit to the end before it is destroyed.
 */
#include "startup/app_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "account/desktop_account_provider_fixture.h"
#include "account/session_credentials.h"
#include "analytics-core/recording_provider.h"
#include "platform/browser-channel/callback_channel.h"
#include "platform/browser/callback_listener.h"
#include "platform/json/decoding.h"
#include "startup/app_services_fixture.h"
#include "testing/event_loop.h"
#include "update/scripted_update_provider.h"

namespace startup {
namespace {

using testing_support::runUntil;
using testing_support::settle;
using Reply = AppTermination::Reply;

// Sessions and tickets are minted for this number; the client holds ids as text, so comparisons go
// through std::to_string.
constexpr int64_t kWorldAccount = 1001;

// The browser a sign-in opens, held open until the test answers for it.
struct HeldBrowser {
  // Empty until a session starts, and still set after it was called, so open() says that a browser
  // was started, not that it is still waiting.
  platform::browser::SessionCompletion completion;
  std::string url;
  bool cancelled = false;

  // The factory captures this object's address, so the browser must outlive the controller.
  // Assigning a fresh HeldBrowser over it keeps the address valid.
  account::SystemBrowserAuthorization::SessionFactory factory() {
    return [this](const std::string& opened, const std::string&,
                  std::shared_ptr<const platform::browser::AnchorWindowProvider>,
                  platform::browser::SessionCompletion completion) {
      // Kept because an answer has to carry the state found in this URL.
      url = opened;
      return std::make_unique<Session>(*this, std::move(completion));
    };
  }
  bool open() const { return static_cast<bool>(completion); }
  // The user closes the browser's sign-in window.
  void close() {
    // The answer has no callback URL, only the error; a successful one has the URL and a null
    // error.
    completion(std::nullopt, std::make_exception_ptr(platform::browser::BrowserSessionError(
                                 platform::browser::BrowserSessionError::Code::closedByUser)));
  }

  class Session final : public platform::browser::BrowserSession {
   public:
    Session(HeldBrowser& browser, platform::browser::SessionCompletion completion)
        : browser_(browser), completion_(std::move(completion)) {}
    bool start() override {
      // Handed out at start and not at construction, so open() stays false for a session that was
      // made but never started.
      browser_.completion = completion_;
      return true;
    }
    // Only noted: the completion is not called, so a sign-in that ends after a cancel did not end
    // through an answer from the browser.
    void cancel() override { browser_.cancelled = true; }

   private:
    HeldBrowser& browser_;
    platform::browser::SessionCompletion completion_;
  };
};

// A vault whose writes of credentials, once held, wait until released: a
// secret store slow to answer while a sign-in commits.
class HeldVault final : public account::CredentialVault {
 public:
  std::optional<std::string> read() override { return stored_.read(); }
  void write(const std::optional<std::string>& text) override {
    std::unique_lock lock(mutex_);
    // An empty write, which clears the credentials, passes even while the vault is held.
    if (text && holding_) {
      waiting_ = true;
      // Blocks the writing thread, so release() has to come from another one. The wait gives up
      // the mutex, which lets writeWaiting() and release() take it meanwhile.
      changed_.wait(lock, [this] { return !holding_; });
      waiting_ = false;
    }
    lock.unlock();
    stored_.write(text);
  }
  // Affects writes that begin afterwards; one that is caught stays blocked until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    // Notified after the lock's scope ended, so the woken writer can take the mutex straight away.
    changed_.notify_all();
  }
  bool writeWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  account::VolatileCredentialVault stored_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool waiting_ = false;
};

// Shared fixture of the controller tests. The environment's callbacks refer to its members, so
// these have to stay in place while a controller lives.
class AppControllerTest : public testing_support::AppServicesFixture {
 public:
  void SetUp() override {
    AppServicesFixture::SetUp();
    recorder_ = std::make_shared<analytics::testing::RecordingProvider>(
        "recorder", std::make_shared<analytics::testing::CallLog>(),
        analytics::testing::RecordingProvider::Options{});
  }

  // Each call builds a new environment, but all of them share the fixture's vault, recorder,
  // browser and lists. A test adjusts the returned value before it passes it to launch().
  AppController::Environment controllerEnvironment() {
    AppController::Environment environment;
    environment.services = this->environment();
    environment.services.infrastructure.vault = vault_;
    environment.services.infrastructure.provider = recorder_;
    environment.services.browserSessions = browser_.factory();
    environment.alert = [this](const QString& message, const QString& help, const QString& button) {
      alerts_.push_back({message, help, button});
    };
    environment.log = [this](const std::string& line) { lines_.push_back(line); };
    environment.exit = [this](int status) { exits_.push_back(status); };
    // Off by default, so that a test does not take the per-user socket; the reopen test turns it
    // on.
    environment.listen = false;
    environment.shellTrace = [this](std::string_view operation) {
      // An operation asked for while the stored account is being restored gets a suffix, which
      // lets a plain list prove the order. Both pointers are tested because the controller is not
      // yet assigned during its constructor and has no services until started() built them.
      const bool restoring = appController_ && appController_->services() &&
                             appController_->services()->account().restoring();
      shell_.push_back(std::string(operation) + (restoring ? " (restoring)" : ""));
    };
    return environment;
  }

  // The controller is assigned before started() runs, so that shellTrace can already look at its
  // services. The direct call stands for the main loop's first turn.
  AppController& launch(AppController::Environment environment) {
    appController_ = std::make_unique<AppController>(std::move(environment));
    appController_->started();
    return *appController_;
  }
  AppController& launch() { return launch(controllerEnvironment()); }

  // Stores the world account's session where the launch restores it from.
  void storeWorldAccount() {
    // Goes through the JSON the service minted, so the stored record has the form the client
    // decodes.
    auto record = platform::json::decodeText<account::SessionCredentials>(
        service_->mintSession(kWorldAccount).credentialsJson);
    record.local_session_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // Has to happen before launch(), because started() begins the restoration that reads the
    // vault.
    vault_->write(record.encode().dump());
  }
  AppServices& services() { return *appController_->services(); }
  // Waits for more than an account: the desktop must also hold a snapshot and have stopped
  // loading. On a timeout it reports the state reached and each request with its status, then
  // returns false for the caller's ASSERT_TRUE.
  bool signedIn() {
    const bool done = runUntil([&] {
      return services().account().account() && services().desktop().snapshot() &&
             !services().desktop().loading();
    });
    if (!done) {
      ADD_FAILURE() << "account " << services().account().account().has_value() << " snapshot "
                    << services().desktop().snapshot().has_value() << " loading "
                    << services().desktop().loading() << " failed " << services().desktop().failed()
                    << " restoring " << services().account().restoring() << " requests "
                    << service_->requests().size();
      for (const auto& r : service_->requests()) ADD_FAILURE() << r.path << " " << r.status;
    }
    return done;
  }

  // The analytics events recorded so far, by name.
  std::vector<std::string> events() {
    // Events are delivered asynchronously, so the records are read only after a flush. The wait
    // does not turn the event loop, so the flush's callback must not depend on it.
    std::promise<void> flushed;
    services().infrastructure().analytics().flush([&] { flushed.set_value(); });
    flushed.get_future().wait();
    return recordedEvents();
  }
  // The names of the events the provider received so far; after the
  // termination, when the analytics no longer take a flush.
  std::vector<std::string> recordedEvents() {
    std::vector<std::string> names;
    for (const auto& record : recorder_->records()) {
      // A record without a name yields an empty string instead of being skipped, so the list's
      // size equals the number of records.
      names.push_back(platform::json::Json::parse(record.data).value("event_name", ""));
    }
    return names;
  }
  size_t count(const std::string& event) {
    const auto all = events();
    return static_cast<size_t>(std::count(all.begin(), all.end(), event));
  }

  // As in the program, the services are let go only after the staged
  // termination closed them.
  void TearDown() override {
    // A failed start has no services to close, and a test that already quit to the end needs no
    // second round.
    if (appController_ && appController_->services() && !appController_->terminationReady()) {
      appController_->quit();
      // An EXPECT and not an ASSERT, so the controller is destroyed even when the termination does
      // not finish.
      EXPECT_TRUE(runUntil([&] { return appController_->terminationReady(); }));
    }
    appController_.reset();
    settle();
  }

  struct Alert {
    QString message, help, button;
  };
  std::shared_ptr<account::VolatileCredentialVault> vault_ =
      std::make_shared<account::VolatileCredentialVault>();
  std::shared_ptr<analytics::testing::RecordingProvider> recorder_;
  HeldBrowser browser_;
  std::vector<Alert> alerts_;
  std::vector<std::string> lines_;
  std::vector<int> exits_;
  std::vector<std::string> shell_;
  // Declared last and so destroyed first, before the lists, browser and recorder its callbacks
  // use.
  std::unique_ptr<AppController> appController_;
};

TEST_F(AppControllerTest, ALaunchShowsTheMainWindowAndThenRestoresTheStoredAccount) {
  storeWorldAccount();
  AppController& appController = launch();
  // None of the four entries has the "(restoring)" suffix, so the window was asked for before the
  // restoration began; the next check shows it running once started() returned.
  EXPECT_EQ(shell_, (std::vector<std::string>{"configureUpdateRecovery", "createMenu",
                                              "applyPresence", "showMain"}));
  EXPECT_TRUE(services().account().restoring());
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

  ASSERT_TRUE(signedIn());
  EXPECT_EQ(services().account().account()->id, std::to_string(kWorldAccount));
  EXPECT_EQ(services().infrastructure().capture().user_id(), std::to_string(kWorldAccount));
  EXPECT_EQ(services().works().scope().has_value(), true);
  const auto recorded = events();
  ASSERT_FALSE(recorded.empty());
  // The session's start is recorded at launch, ahead of whatever the restoration adds.
  EXPECT_EQ(recorded.front(), "desktop_session_start");
  EXPECT_EQ(count("desktop_pets_load_result"), 1u);
  EXPECT_TRUE(exits_.empty());
  (void)appController;
}

TEST_F(AppControllerTest, SyncedSettingsChangeTheDefaultsWithoutEchoWhileAUsersChoiceIsSent) {
  storeWorldAccount();
  launch();
  ASSERT_TRUE(signedIn());
  // Taken as baselines, since the launch and sign-in may already have caused uploads or events.
  const size_t uploads = requestsTo("/api/v1/desktop/settings/update");
  const size_t languageEvents = count("settings_language_change");

  engine_bridge::DesktopPreferencePatch synced;
  synced.size_points = 240;
  synced.language = "ja";
  appController_->restorePreferences(synced);
  EXPECT_EQ(services().preferences().saved().size, 240.0);
  EXPECT_EQ(services().strings().selection(), "ja");
  // The flag is up only during restorePreferences, so a later change counts as the user's own.
  EXPECT_FALSE(appController_->applyingCloudSettings());
  // The predicate is never true, so the loop turns for the whole 900 ms, giving a delayed upload
  // time to appear before its absence is checked.
  runUntil([] { return false; }, std::chrono::milliseconds(900));
  EXPECT_EQ(count("settings_language_change"), languageEvents);
  EXPECT_EQ(requestsTo("/api/v1/desktop/settings/update"), uploads);

  services().strings().select("ko");
  // The event is there once select() returned, while the upload follows later and has to be waited
  // for.
  EXPECT_EQ(count("settings_language_change"), languageEvents + 1);
  EXPECT_TRUE(
      runUntil([&] { return requestsTo("/api/v1/desktop/settings/update") == uploads + 1; }));
}

TEST_F(AppControllerTest, OnlyTheUpdatePhasesAnalyticsKnowAreRecorded) {
  auto provider = std::make_shared<update::testing::ScriptedUpdateProvider>();
  AppController::Environment environment = controllerEnvironment();
  environment.services.updateProvider = [provider] { return provider; };
  launch(std::move(environment));
  // The launch itself starts the provider, exactly once.
  EXPECT_EQ(provider->log(), std::vector<std::string>{"provider.start"});

  struct Case {
    update::UpdatePhase phase;
    std::optional<update::UpdateFailure> failure;
    bool recorded;
  };
  const update::UpdateRelease release("2.0", "200");
  const std::vector<Case> cases{
      {update::UpdatePhase::checking, std::nullopt, false},
      {update::UpdatePhase::available, std::nullopt, true},
      {update::UpdatePhase::downloading, std::nullopt, false},
      {update::UpdatePhase::preparing, std::nullopt, true},
      {update::UpdatePhase::ready, std::nullopt, true},
      {update::UpdatePhase::restarting, std::nullopt, false},
      {update::UpdatePhase::failed, update::UpdateFailure::verification, true},
      {update::UpdatePhase::idle, std::nullopt, false},
      {update::UpdatePhase::current, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    // Counted anew for each phase: "available" must give before + 1, "checking" exactly before.
    const size_t before = events().size();
    provider->report({c.phase, release, std::nullopt, c.failure, false});
    const auto names = events();
    ASSERT_EQ(names.size(), before + (c.recorded ? 1 : 0));
    if (!c.recorded) continue;
    EXPECT_EQ(names.back(), "desktop_update_result");
    const std::string data = recorder_->records().back().data;
    EXPECT_NE(data.find("200"), std::string::npos) << data;
    // Works in both directions: the failed phase must name its cause, and the other recorded
    // phases must not mention one.
    EXPECT_EQ(data.find("verification") != std::string::npos, c.failure.has_value()) << data;
  }
}

TEST_F(AppControllerTest, SignInAndSignOutCommandsAreIgnoredWhileTheyCannotRun) {
  storeWorldAccount();
  launch();
  ASSERT_TRUE(signedIn());
  // Drops the launch's own entries, so that the list shows only what the commands cause.
  shell_.clear();
  // Someone is signed in: a sign-in does nothing.
  appController_->signIn(account::LoginProvider::google);
  EXPECT_FALSE(services().account().pending());
  EXPECT_TRUE(shell_.empty());

  appController_->signOut();
  // These effects are there when signOut() returns: the account and the desktop snapshot are gone
  // while the server's answer is still awaited.
  EXPECT_TRUE(appController_->state().signingOut());
  EXPECT_FALSE(services().account().account());
  EXPECT_FALSE(services().desktop().snapshot());
  EXPECT_EQ(shell_, std::vector<std::string>{"showMain"});
  // A second sign-out while one runs does nothing.
  appController_->signOut();
  // Still one entry: a second sign-out that ran would have added another showMain.
  EXPECT_EQ(shell_, std::vector<std::string>{"showMain"});
  ASSERT_TRUE(runUntil([&] { return !appController_->state().signingOut(); }));
  EXPECT_EQ(count("desktop_logout_complete"), 1u);
}

TEST_F(AppControllerTest, ASignOutSupersededByAnInvalidationDoesNotLeaveTheShellSigningOut) {
  storeWorldAccount();
  launch();
  ASSERT_TRUE(signedIn());
  appController_->signOut();
  ASSERT_TRUE(appController_->state().signingOut());
  // The session expires before the server's sign-out answered: the
  // sign-out's completion never comes.
  services().account().invalidate(true);
  // Cleared by the invalidation itself, without turning the loop; waiting for the completion would
  // leave the shell signing out for good.
  EXPECT_FALSE(appController_->state().signingOut());
  settle();
  EXPECT_EQ(count("desktop_logout_complete"), 0u);
}

TEST_F(AppControllerTest, ASignInEndingWithoutAnAccountReopensTheWindowUnlessTheUserClosedIt) {
  for (const bool closedByUser : {false, true}) {
    SCOPED_TRACE(closedByUser);
    // A fresh browser makes open() false again; the first round's completion would otherwise
    // satisfy the wait below at once.
    browser_ = HeldBrowser();
    launch();
    ASSERT_TRUE(runUntil([&] { return !services().account().restoring(); }));
    appController_->signIn(account::LoginProvider::google);
    ASSERT_TRUE(runUntil([&] { return browser_.open(); }));
    // Ignored while that sign-in runs.
    appController_->signIn(account::LoginProvider::apple);
    EXPECT_EQ(services().account().pending(), account::LoginProvider::google);
    if (closedByUser) appController_->mainWindowClosed();
    // Cleared after the sign-in began, so only what its end causes is compared.
    shell_.clear();

    browser_.close();
    ASSERT_TRUE(runUntil([&] { return !services().account().pending(); }));
    EXPECT_EQ(shell_,
              closedByUser ? std::vector<std::string>{} : std::vector<std::string>{"showMain"});
    // Called by hand to end this round's controller before the next launch. The framework's own
    // call afterwards finds no controller and passes through.
    TearDown();
  }
}

TEST_F(AppControllerTest, QuittingDuringASignInCancelsItWithoutReopeningTheWindow) {
  launch();
  ASSERT_TRUE(runUntil([&] { return !services().account().restoring(); }));
  appController_->signIn(account::LoginProvider::apple);
  // Quits at the browser stage, where a sign-in is still cancelled; the next test covers the
  // committing stage, which is waited for.
  ASSERT_TRUE(runUntil(
      [&] { return services().account().stage() == account::LoginStage::waitingForBrowser; }));
  shell_.clear();

  appController_->quit();
  ASSERT_TRUE(runUntil([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(browser_.cancelled);
  EXPECT_FALSE(services().account().pending());
  // The sign-in ended without an account, which would normally ask for showMain; a termination
  // under way suppresses that.
  EXPECT_TRUE(shell_.empty());
  const std::vector<std::string> names = recordedEvents();
  // Asserted first because size() - 2 would wrap around for a shorter list.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "desktop_login_result");
  EXPECT_EQ(names.back(), "desktop_session_end");
}

TEST_F(AppControllerTest, QuittingWhileASignInCommitsWaitsUntilItsCredentialsAreStored) {
  auto vault = std::make_shared<HeldVault>();
  auto environment = controllerEnvironment();
  environment.services.infrastructure.vault = vault;
  launch(std::move(environment));
  ASSERT_TRUE(runUntil([&] { return !services().account().restoring(); }));
  // Held only once the launch has settled, so the sole write that can block is the sign-in's.
  vault->hold();
  appController_->signIn(account::LoginProvider::apple);
  ASSERT_TRUE(runUntil([&] { return browser_.open(); }));
  // Answers as the browser would: the state comes from the opened URL, the ticket is issued for
  // the account, and the null pointer means no error.
  browser_.completion(account::testing::callbackWith(service_->issueTicket(
                          account::testing::stateOf(browser_.url), kWorldAccount)),
                      nullptr);
  // Both are needed: the stage shows that the sign-in passed the point of cancelling, the waiting
  // write that its credentials are not stored yet.
  ASSERT_TRUE(runUntil([&] {
    return vault->writeWaiting() && services().account().stage() == account::LoginStage::committing;
  }));

  appController_->quit();
  // Turns the loop for the full 300 ms, so a termination that does not wait for the commit would
  // show up as an exit.
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(exits_.empty()) << "the program ended while the sign-in was committing";

  vault->release();
  ASSERT_TRUE(runUntil([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(vault->read()) << "the committed credentials were not stored";
  EXPECT_FALSE(browser_.cancelled) << "the committing sign-in was cancelled";
  const std::vector<std::string> names = recordedEvents();
  EXPECT_NE(std::find(names.begin(), names.end(), "desktop_login_result"), names.end());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "desktop_session_end");
}

TEST_F(AppControllerTest, QuittingRunsTheStagesOnceAndEndsWithTheLastOne) {
  storeWorldAccount();
  launch();
  ASSERT_TRUE(signedIn());
  // Read now, because the path comes from the services' options and is checked after the
  // termination.
  const auto state = services().options().library() / "accounts";

  EXPECT_EQ(appController_->decideTermination(), Reply::terminateLater);
  EXPECT_TRUE(appController_->terminationStarted());
  // Quitting again starts nothing new.
  appController_->quit();
  EXPECT_EQ(appController_->decideTermination(), Reply::terminateLater);
  // An identity change now reaches the context, but not the desktop session.
  services().account().invalidate(true);
  // Once the termination has started the snapshot stays, although the captured context turns
  // anonymous at once.
  EXPECT_TRUE(services().desktop().snapshot());
  EXPECT_EQ(services().infrastructure().capture().auth_mode(), "anonymous");

  ASSERT_TRUE(runUntil([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(appController_->terminationReady());
  // The answer changes from terminateLater to terminateNow only when the stages are done.
  EXPECT_EQ(appController_->decideTermination(), Reply::terminateNow);
  EXPECT_TRUE(std::filesystem::exists(state));
  EXPECT_FALSE(services().works().scope());
  EXPECT_EQ(recorder_->records().empty(), false);
  const auto last = platform::json::Json::parse(recorder_->records().back().data);
  EXPECT_EQ(last.value("event_name", ""), "desktop_session_end");
  settle();
  // Checked again after more turns: the last stage must not end the loop twice.
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(AppControllerTest, AFailedStartShowsItsAlertAndEndsAtOnceWithStatusOne) {
  // Valid JSON that the launch rejects while building its services; it has to be written before
  // launch().
  writeResourceFile("ContentIdentities.json", "[1]");
  launch();
  EXPECT_EQ(appController_->services(), nullptr);
  EXPECT_EQ(lines_, std::vector<std::string>{"Kelbo startup: invalidResponse"});
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, "KELBO couldn't start.");
  EXPECT_EQ(alerts_[0].help,
            "Quit and open KELBO again. If the problem continues, reinstall the app.");
  EXPECT_EQ(alerts_[0].button, "Close");
  EXPECT_EQ(exits_, std::vector<int>{1});
  // Nothing was built, so a later quit is answered at once.
  EXPECT_EQ(appController_->decideTermination(), Reply::terminateNow);
}

TEST_F(AppControllerTest, ASecondStartReachesTheRunningProgramsReopenHandler) {
  // With no program listening the request fails, and this start would go on as the first one.
  EXPECT_FALSE(AppController::reopenRunningInstance());
  AppController::Environment environment = controllerEnvironment();
  environment.listen = true;
  launch(std::move(environment));
  ASSERT_TRUE(platform::browser::CallbackListener::shared().isListening());
  // The launch's look for a stored session ends first, so the reopen finds
  // the program settled however slowly the vault answers.
  ASSERT_TRUE(runUntil([&] { return !services().account().restoring(); }));
  shell_.clear();

  // Runs on another thread because the answer comes from this thread's event loop; called here, it
  // would wait for itself.
  auto second =
      std::async(std::launch::async, [] { return AppController::reopenRunningInstance(); });
  // Polls with a zero timeout so that the loop keeps turning; get() is called only once the result
  // is ready.
  ASSERT_TRUE(runUntil(
      [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(second.get());
  EXPECT_EQ(shell_, std::vector<std::string>{"showMain"});
}

}  // namespace
}  // namespace startup

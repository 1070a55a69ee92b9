// The account session over a provider the test answers call by call: the
// classification of failed sign-ins, the order of callbacks and signals, and
// what a superseded attempt may still change (nothing).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/account_session.h"
#include "platform/async/continuation.h"
#include "testing/event_loop.h"

namespace account {
namespace {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::Continuation;
using testing_support::finish;
using testing_support::settle;
using Kind = engine_bridge::APIError::Kind;
using namespace std::chrono_literals;

// Its id is what the recorded event "identity 1001" refers to.
const LocalAccount kAccount{"1001",
                            "Demo",
                            LoginProvider::google,
                            "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                            "https://example.test/a.png",
                            "demo"};

// Each call waits until the test answers it.
class ScriptedProvider final : public AccountProvider {
 public:
  // Everything the session handed over for one sign-in. The test plays the provider with it: it
  // reports stages through `progress`, looks at `token` for a cancellation and ends the call
  // through `reply`.
  struct SignInCall {
    LoginProvider provider;
    Progress progress;
    CancellationToken token;
    Continuation<LocalAccount> reply;
  };

  // Stores the continuation and stays suspended until the test resumes, fails or cancels it.
  // Signing in and out work in the same way.
  QCoro::Task<std::optional<LocalAccount>> restore() override {
    co_return co_await platform::async::suspend<std::optional<LocalAccount>>(
        [this](const Continuation<std::optional<LocalAccount>>& reply) {
          restores.push_back(reply);
        });
  }
  QCoro::Task<LocalAccount> signIn(LoginProvider provider, Progress progress,
                                   CancellationToken token) override {
    // Capturing by reference works because the parameters live in this coroutine's frame, which
    // stays in place while the call is suspended.
    co_return co_await platform::async::suspend<LocalAccount>(
        [&](const Continuation<LocalAccount>& reply) {
          signIns.push_back({provider, progress, token, reply});
        });
  }
  QCoro::Task<void> signOut(CancellationToken) override {
    co_await platform::async::suspend<void>(
        [this](const Continuation<void>& reply) { signOuts.push_back(reply); });
  }
  // Only counts. Waiting calls are left open on purpose, so that a test can still deliver a late
  // answer after a cancel.
  void cancel() override { ++cancels; }

  // Ends every call still waiting, so that no coroutine is left suspended.
  void drain() {
    // Answered calls are never taken off the lists, so this also reaches continuations that have
    // ended already.
    for (auto& reply : restores) reply.cancel();
    for (auto& call : signIns) call.reply.cancel();
    for (auto& reply : signOuts) reply.cancel();
    settle();
  }

  std::vector<Continuation<std::optional<LocalAccount>>> restores;
  // A reference to an element is good only until the next sign-in is added, since the vector may
  // then move its contents.
  std::vector<SignInCall> signIns;
  std::vector<Continuation<void>> signOuts;
  int cancels = 0;
};

std::string describe(const std::optional<LoginStage>& stage) {
  return stage ? std::string(app_base::rawValue(*stage)) : "none";
}

// Gives each test a session over a scripted provider and a clock that moves only when told to.
// Callbacks and two signals append to one list of texts, so a test can compare the order across
// both kinds. Full results are kept apart in `results` for checks on stage and duration.
class AccountSessionTest : public ::testing::Test {
 protected:
  AccountSessionTest() { wire(); }

  // Records the session's callbacks and two of its signals in `events`.
  void wire() {
    session->onSignInStarted = [this](LoginProvider provider) {
      events.push_back("started " + std::string(app_base::rawValue(provider)));
    };
    session->onLoginStageChange = [this](std::optional<LoginStage> stage) {
      events.push_back("stage " + describe(stage));
    };
    session->onIdentityChange = [this](const std::optional<LocalAccount>& account) {
      events.push_back("identity " + (account ? account->id : std::string("none")));
    };
    session->onSignInResult = [this](const LoginResult& result) {
      results.push_back(result);
      events.push_back("result " + std::string(app_base::rawValue(result.outcome)));
    };
    // The signals carry no value, so each emission adds the same bare word, even when the value
    // assigned was equal to the old one.
    QObject::connect(session.get(), &AccountSession::accountChanged,
                     [this] { events.push_back("account"); });
    QObject::connect(session.get(), &AccountSession::pendingChanged,
                     [this] { events.push_back("pending"); });
  }

  // Runs before the members are destroyed, so the remaining coroutines end while session, provider
  // and event list still exist.
  ~AccountSessionTest() override { provider->drain(); }

  // The old calls are drained while the old session is still wired, which may add events and
  // results. Neither list is cleared here, so a test that checks them clears them afterwards. The
  // new session has no callbacks until wire() runs again.
  void replaceSession() {
    provider->drain();
    provider = std::make_shared<ScriptedProvider>();
    session = std::make_unique<AccountSession>(provider, nullptr, clock);
    wire();
  }

  // Starts a sign-in and lets it reach the provider.
  ScriptedProvider::SignInCall& beginSignIn(LoginProvider with = LoginProvider::google) {
    session->signIn(with, [this] { events.push_back("completion"); });
    // The provider's signIn() is reached through the event loop; without this the list could still
    // lack the new call.
    settle();
    EXPECT_FALSE(provider->signIns.empty());
    return provider->signIns.back();
  }

  void signInAs(const LocalAccount& account) {
    // The reply takes over its value, so it gets a copy and the caller's account stays usable.
    beginSignIn().reply.resume(LocalAccount(account));
    settle();
  }

  bool completed() const {
    return std::find(events.begin(), events.end(), "completion") != events.end();
  }

  // Starts away from zero to show that only differences count. Declared before the session, which
  // holds a reference to it, and so destroyed after it.
  platform::async::VirtualClock clock{10s};
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  // Null defaults: these tests touch no settings file.
  std::unique_ptr<AccountSession> session =
      std::make_unique<AccountSession>(provider, nullptr, clock);
  std::vector<std::string> events;
  std::vector<LoginResult> results;
};

TEST_F(AccountSessionTest, ASuccessfulSignInPublishesInOrder) {
  auto& call = beginSignIn(LoginProvider::google);
  EXPECT_EQ(session->pending(), LoginProvider::google);
  EXPECT_EQ(session->stage(), LoginStage::starting);
  EXPECT_TRUE(session->canCancelSignIn());
  call.progress(LoginStage::waitingForBrowser);
  call.progress(LoginStage::waitingForBrowser);  // the same stage again is no change
  call.progress(LoginStage::exchanging);
  call.progress(LoginStage::committing);
  EXPECT_FALSE(session->canCancelSignIn());
  // 1,234,500 microseconds are 1234.5 ms; the report below expects 1234, since the fraction is cut
  // off.
  clock.advance(1234500us);
  // Drops the events of the start and the stages, so the list below holds just what the reply
  // caused.
  events.clear();

  call.reply.resume(LocalAccount(kAccount));
  settle();

  // The result comes before "pending" and "stage none" because the report reads both values. The
  // completion is last and sees a session that has finished signing in.
  EXPECT_EQ(events, (std::vector<std::string>{"account", "identity 1001", "result success",
                                              "pending", "stage none", "completion"}));
  EXPECT_EQ(session->account(), kAccount);
  EXPECT_EQ(session->pending(), std::nullopt);
  EXPECT_EQ(session->stage(), std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  // The stage is committing, the last one reported, although the session's own stage is empty
  // again by now.
  EXPECT_EQ(results[0], (LoginResult{LoginProvider::google, LoginOutcome::success,
                                     LoginStage::committing, 1234}));
}

TEST_F(AccountSessionTest, SignInStartsWithTheProviderReportedBeforeTheStage) {
  beginSignIn(LoginProvider::apple);
  // The error and setup assignments in between leave no trace here, because the fixture does not
  // record their signals.
  EXPECT_EQ(events, (std::vector<std::string>{"pending", "started apple", "stage starting"}));
}

// One row of the table below: the failure the provider gives, then the error, the setup flag and
// the outcome that must come of it.
struct FailureCase {
  const char* name;
  std::exception_ptr error;
  std::optional<AccountError> reported;
  bool requiresAccountSetup;
  LoginOutcome outcome;
};

// Each row runs as a test of its own with a new fixture, so no error or flag is left over from the
// row before.
class SignInFailure : public AccountSessionTest,
                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SignInFailure, IsClassified) {
  const FailureCase& failure = GetParam();
  auto& call = beginSignIn();
  call.progress(LoginStage::waitingForBrowser);
  // The clock moves before the reply, so each row must report exactly 2000 ms whatever kind of
  // failure it holds.
  clock.advance(2s);

  call.reply.fail(failure.error);
  settle();

  EXPECT_EQ(session->error(), failure.reported);
  EXPECT_EQ(session->requiresAccountSetup(), failure.requiresAccountSetup);
  EXPECT_EQ(session->pending(), std::nullopt);
  EXPECT_EQ(session->stage(), std::nullopt);
  EXPECT_EQ(session->account(), std::nullopt);
  EXPECT_FALSE(completed());
  ASSERT_EQ(results.size(), 1u);
  // The stage is the one reached before the failure, which shows that the report is made before
  // the stage is cleared.
  EXPECT_EQ(results[0], (LoginResult{LoginProvider::google, failure.outcome,
                                     LoginStage::waitingForBrowser, 2000}));
}

std::exception_ptr apiError(Kind kind, std::optional<std::string> code = std::nullopt) {
  // The number 200 is the same for all rows, as the classification looks only at the kind and the
  // code.
  return std::make_exception_ptr(engine_bridge::APIError(kind, 200, std::move(code)));
}

// The rows pair codes with kinds to pin down which test wins. Code 64002 opens the setup guide for
// business and http, but not for timeout or network. Code 64001 with a timeout keeps the
// "unavailable" error while the outcome is timeout. "064002" shows that codes are compared as
// text, and the runtime_error stands for any failure that is not an APIError.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInFailure,
    ::testing::Values(FailureCase{"Cancellation", std::make_exception_ptr(CancellationError()),
                                  std::nullopt, false, LoginOutcome::canceled},
                      FailureCase{"Canceled", apiError(Kind::canceled), std::nullopt, false,
                                  LoginOutcome::canceled},
                      FailureCase{"NoAccountBusiness", apiError(Kind::business, "64002"),
                                  std::nullopt, true, LoginOutcome::noAccount},
                      FailureCase{"NoAccountHttp", apiError(Kind::http, "64002"), std::nullopt,
                                  true, LoginOutcome::noAccount},
                      FailureCase{"NoAccountTimeout", apiError(Kind::timeout, "64002"),
                                  AccountError::signInTimedOut, false, LoginOutcome::timeout},
                      FailureCase{"NoAccountNetwork", apiError(Kind::network, "64002"),
                                  AccountError::signInFailed, false, LoginOutcome::failure},
                      FailureCase{"Unavailable", apiError(Kind::business, "64001"),
                                  AccountError::signInUnavailable, false, LoginOutcome::failure},
                      FailureCase{"UnavailableTimeout", apiError(Kind::timeout, "64001"),
                                  AccountError::signInUnavailable, false, LoginOutcome::timeout},
                      FailureCase{"CodeIsExact", apiError(Kind::business, "064002"),
                                  AccountError::signInFailed, false, LoginOutcome::failure},
                      FailureCase{"Timeout", apiError(Kind::timeout), AccountError::signInTimedOut,
                                  false, LoginOutcome::timeout},
                      FailureCase{"Busy", apiError(Kind::busy), AccountError::signInFailed, false,
                                  LoginOutcome::failure},
                      FailureCase{"InvalidRequest", apiError(Kind::invalidRequest),
                                  AccountError::signInFailed, false, LoginOutcome::failure},
                      FailureCase{
                          "StorageError", std::make_exception_ptr(std::runtime_error("vault")),
                          AccountError::credentialStorageFailed, false, LoginOutcome::failure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountSessionTest, SignInIsRefusedWhileBusyOrSignedIn) {
  struct Busy {
    const char* name;
    std::function<void()> enter;
  };
  const std::vector<Busy> states = {
      {"restoring", [this] { session->restore(); }},
      {"signing out", [this] { session->signOut(); }},
      {"pending", [this] { beginSignIn(); }},
      {"signed in", [this] { signInAs(kAccount); }},
  };
  for (const auto& state : states) {
    // Each state needs a new session, because a sign-in or sign-out left over from the last one
    // would itself cause the refusal.
    replaceSession();
    state.enter();
    // The "pending" and "signed in" states have made one provider call already, so the check
    // compares with this count and not with zero.
    const size_t calls = provider->signIns.size();
    bool completion = false;
    session->signIn(LoginProvider::apple, [&] { completion = true; });
    settle();
    EXPECT_EQ(provider->signIns.size(), calls) << state.name;
    EXPECT_FALSE(completion) << state.name;
  }
}

TEST_F(AccountSessionTest, CancelDuringTheBrowserReportsOnceAndIgnoresTheLateFailure) {
  auto& call = beginSignIn();
  call.progress(LoginStage::waitingForBrowser);

  EXPECT_TRUE(session->cancelSignIn());

  EXPECT_TRUE(call.token.isCancelled());
  EXPECT_EQ(provider->cancels, 1);
  EXPECT_EQ(session->pending(), std::nullopt);
  EXPECT_EQ(session->stage(), std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  // The outcome is already reported here, before the provider has answered: cancelling does not
  // wait for it.
  EXPECT_EQ(results[0].outcome, LoginOutcome::canceled);
  EXPECT_EQ(results[0].stage, LoginStage::waitingForBrowser);
  // The superseded attempt's reports and failure change nothing.
  EXPECT_THROW(call.progress(LoginStage::exchanging), CancellationError);
  // A network failure would normally set signInFailed. The generation has moved on, so neither an
  // error nor a second result appears.
  call.reply.fail(apiError(Kind::network));
  settle();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(session->error(), std::nullopt);
  // Nothing is pending any more, so a second cancel is refused.
  EXPECT_FALSE(session->cancelSignIn());
}

TEST_F(AccountSessionTest, CancelDuringTheCommitChangesNothing) {
  auto& call = beginSignIn();
  call.progress(LoginStage::committing);
  events.clear();

  EXPECT_FALSE(session->cancelSignIn());

  // A refused cancel must be silent: no signal, no result, no call to the provider. The attempt
  // then still succeeds when the reply arrives.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(call.token.isCancelled());
  EXPECT_EQ(provider->cancels, 0);
  call.reply.resume(LocalAccount(kAccount));
  settle();
  EXPECT_EQ(session->account(), kAccount);
}

TEST_F(AccountSessionTest, AccountSetupUntilReturningToSignIn) {
  // This failure sets the setup flag without setting an error, so the flag alone is what
  // returnToSignIn() has to clear here.
  beginSignIn().reply.fail(apiError(Kind::business, "64002"));
  settle();
  ASSERT_TRUE(session->requiresAccountSetup());

  session->returnToSignIn();

  EXPECT_FALSE(session->requiresAccountSetup());
  EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(AccountSessionTest, InvalidateDuringASignInReportsNoResult) {
  struct Case {
    bool persistenceCleared;
    AccountError error;
  };
  // The flag decides only which error is shown; the rest of the loop must hold for both values.
  for (const Case& invalidation : {Case{true, AccountError::sessionExpired},
                                   Case{false, AccountError::credentialStorageFailed}}) {
    replaceSession();
    // Clears whatever draining the previous session may have reported, since the loop ends by
    // expecting no result at all.
    results.clear();
    auto& call = beginSignIn();
    events.clear();

    session->invalidate(invalidation.persistenceCleared);

    EXPECT_EQ(session->error(), invalidation.error);
    EXPECT_EQ(session->pending(), std::nullopt);
    EXPECT_TRUE(call.token.isCancelled());
    EXPECT_EQ(events.back(), "identity none");
    // The provider answers with success after the invalidation. The account must stay empty, or an
    // expired session would come back to life.
    call.reply.resume(LocalAccount(kAccount));
    settle();
    EXPECT_EQ(session->account(), std::nullopt);
    EXPECT_TRUE(results.empty());
  }
}

TEST_F(AccountSessionTest, SignOutClearsTheAccountBeforeTheProviderIsDone) {
  signInAs(kAccount);
  events.clear();
  bool completion = false;

  session->signOut([&] { completion = true; });
  // Lets the sign-out reach the provider, where it stays unanswered, so the checks below look at
  // the state in between.
  settle();

  EXPECT_EQ(session->account(), std::nullopt);
  EXPECT_TRUE(session->signingOut());
  EXPECT_EQ(events.back(), "identity none");
  ASSERT_EQ(provider->signOuts.size(), 1u);
  EXPECT_FALSE(completion);

  // An APIError here means that the local part is done but the service did not confirm, hence
  // signedOutLocallyOnly. The completion runs despite the failure.
  provider->signOuts[0].fail(apiError(Kind::network));
  settle();
  EXPECT_EQ(session->error(), AccountError::signedOutLocallyOnly);
  EXPECT_FALSE(session->signingOut());
  EXPECT_TRUE(completion);
}

TEST_F(AccountSessionTest, SignOutFailuresAndSupersededSignOuts) {
  bool first = false;
  bool second = false;
  session->signOut([&] { first = true; });
  settle();
  // The second sign-out is not refused while the first one runs; it replaces it.
  session->signOut([&] { second = true; });
  settle();
  ASSERT_EQ(provider->signOuts.size(), 2u);

  // The first one even succeeds, yet its completion must not run, because its generation is out of
  // date. The second fails with something other than an APIError, which counts as a storage
  // failure, and its completion still runs.
  provider->signOuts[0].resume();
  provider->signOuts[1].fail(std::make_exception_ptr(std::runtime_error("vault")));
  settle();

  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(session->error(), AccountError::credentialStorageFailed);
}

TEST_F(AccountSessionTest, SignOutDuringASignInReportsNoResult) {
  auto& call = beginSignIn();
  session->signOut();
  // The sign-in is answered after the sign-out has begun, with no event loop turn in between. Its
  // success must neither restore the account nor be reported.
  call.reply.resume(LocalAccount(kAccount));
  settle();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(session->account(), std::nullopt);
}

TEST_F(AccountSessionTest, RestoreRunsOnceAndPublishesWhatItFound) {
  session->restore();
  // Refused because the first restore's task is still running, so the provider sees one call.
  session->restore();
  settle();
  EXPECT_TRUE(session->restoring());
  ASSERT_EQ(provider->restores.size(), 1u);

  provider->restores[0].resume(std::optional<LocalAccount>(kAccount));
  settle();

  EXPECT_EQ(session->account(), kAccount);
  EXPECT_FALSE(session->restoring());
  EXPECT_EQ(events.back(), "identity 1001");
  // Refused for the other reason: the task has ended, but someone is signed in now.
  session->restore();
  settle();
  EXPECT_EQ(provider->restores.size(), 1u);
}

TEST_F(AccountSessionTest, RestoreWithoutASessionOrWithAFailure) {
  session->restore();
  settle();
  provider->restores[0].resume(std::optional<LocalAccount>());
  settle();
  EXPECT_EQ(session->account(), std::nullopt);
  EXPECT_FALSE(session->restoring());
  // Finding no session is a normal ending: the empty account is assigned and announced just like a
  // real one.
  EXPECT_EQ(events, (std::vector<std::string>{"account", "identity none"}));

  events.clear();
  // Allowed again, since the first restore left neither a task nor an account behind.
  session->restore();
  settle();
  // Restore does not classify its failures: even an APIError becomes credentialStorageFailed,
  // unlike in a sign-in.
  provider->restores[1].fail(
      std::make_exception_ptr(engine_bridge::APIError(Kind::invalidResponse)));
  settle();
  EXPECT_EQ(session->error(), AccountError::credentialStorageFailed);
  EXPECT_FALSE(session->restoring());
  // On a failure the account is not assigned, so neither "account" nor an "identity" event may
  // appear.
  EXPECT_TRUE(events.empty());
}

TEST_F(AccountSessionTest, TerminationWaitsForACommit) {
  auto& call = beginSignIn();
  call.progress(LoginStage::committing);
  bool terminated = false;
  // The lambda captures nothing and takes its references as parameters, because the lambda object
  // itself is gone after this statement while the coroutine is still waiting.
  [](AccountSession& session, bool& terminated) -> QCoro::Task<void> {
    co_await session.prepareForTermination();
    terminated = true;
  }(*session, terminated);
  settle();
  // The commit is unanswered, so quitting must still be held back after the event loop has run.
  EXPECT_FALSE(terminated);

  call.reply.resume(LocalAccount(kAccount));
  settle();

  EXPECT_TRUE(terminated);
  EXPECT_EQ(session->account(), kAccount);
  // The wait must not cancel the commit it is waiting for.
  EXPECT_FALSE(call.token.isCancelled());
}

TEST_F(AccountSessionTest, TerminationAbandonsASignInInTheBrowser) {
  auto& call = beginSignIn();
  call.progress(LoginStage::waitingForBrowser);

  // Needs no reply from the provider: before the commit, quitting abandons the attempt at once. It
  // is reported as canceled, just as after cancelSignIn().
  finish(session->prepareForTermination());

  EXPECT_TRUE(call.token.isCancelled());
  EXPECT_EQ(provider->cancels, 1);
  EXPECT_EQ(session->pending(), std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, LoginOutcome::canceled);
}

TEST_F(AccountSessionTest, EveryAssignmentIsSignalledAndFollowedByChanged) {
  std::map<std::string, int> emitted;
  QObject counting;  // ends the counting with the test's body
  // The connections hang on `counting`, so they are cut when it is destroyed, before the map
  // declared above it.
  auto count = [&](auto signal, const char* name) {
    QObject::connect(session.get(), signal, &counting, [&emitted, name] { ++emitted[name]; });
  };
  count(&AccountSession::changed, "changed");
  count(&AccountSession::pendingChanged, "pending");
  count(&AccountSession::errorChanged, "error");
  count(&AccountSession::requiresAccountSetupChanged, "setup");
  count(&AccountSession::stageChanged, "stage");

  // Four assignments happen: pending, error, setup flag and the stage "starting". Each emits its
  // own signal once and `changed` once, which makes the 4 below.
  beginSignIn();

  // pending, error and account setup are assigned even where unchanged.
  EXPECT_EQ(emitted,
            (std::map<std::string, int>{
                {"changed", 4}, {"pending", 1}, {"error", 1}, {"setup", 1}, {"stage", 1}}));
}

TEST_F(AccountSessionTest, ASessionGoneMeanwhileIsLeftAlone) {
  auto& call = beginSignIn();
  const auto progress = call.progress;
  auto reply = call.reply;
  // The fixture still holds the provider, so the call stays open after its session is gone.
  session.reset();
  // The weak pointer is empty now, so the report throws as it does for a cancelled attempt, and
  // the reply below ends without touching anything.
  EXPECT_THROW(progress(LoginStage::waitingForBrowser), CancellationError);
  reply.resume(LocalAccount(kAccount));
  settle();
  EXPECT_TRUE(results.empty());
}

TEST(AccountSessionDefaultsTest, TheObsoleteStandInAccountIsRemoved) {
  QTemporaryDir folder;
  auto defaults = std::make_shared<platform::settings::SettingsFile>(
      std::filesystem::path(folder.path().toStdString()) / "defaults.ini");
  // Two keys are stored, so that the test also proves the removal is limited to the one obsolete
  // key.
  defaults->setText("account.mock.v1", "{}");
  defaults->setText("appearance.language.v1", "ja");

  // The removal happens in the constructor; no restore or sign-in is needed for it.
  AccountSession session(std::make_shared<ScriptedProvider>(), defaults);

  EXPECT_FALSE(defaults->contains("account.mock.v1"));
  EXPECT_EQ(defaults->text("appearance.language.v1"), "ja");
}

}  // namespace
}  // namespace account

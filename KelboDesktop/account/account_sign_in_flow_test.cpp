// The whole sign-in flow as the program makes it, on a private X display
// and a session bus with a real secret service: the account session drives
// the provider, which starts the sign-in at the local service and opens its
// page through the desktop; the scripted browser (the https handler of the
// test's home) chooses an account on the service's page and opens the
// kelbo-desktop:// redirect, whose desktop entry starts the real forwarder;
// the forwarder hands it to the program's listener, and the credentials go
// to the secret store. Run through testing/with-session-bus.sh and
// platform/browser/run-under-xvfb.sh.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <regex>

#include "account/account_session.h"
#include "account/browser_authorization_broker.h"
#include "account/keyring_test_support.h"
#include "account/secret_service_vault.h"
#include "platform/uuid/uuid.h"
#include "testing/sign_in_flow_fixture.h"

namespace account {
namespace {

using namespace account::testing;
using namespace std::chrono_literals;
using local_service::Step;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::SignInFlowFixture;

// Every test works through openProgram, which may be called a second time within a test to stand
// for a restart: the session and provider are then new, and a signed-in account can only come back
// from the secret store.
class SignInFlow : public SignInFlowFixture {
 protected:
  SignInFlow() : SignInFlowFixture("test.kelbo.flow.") {}

  void SetUp() override {
    SignInFlowFixture::SetUp();
    // The base SetUp may skip the flow, and the steps below are then left out. Otherwise the old
    // log goes away, so that browserLog counts only the lines of this test.
    if (flowSkipped()) return;
    QFile::remove(home_->logPath);
    window.show();
  }

  // The provider of the program: the system browser's driver behind the
  // broker, and the account session over it.
  void openProgram() {
    // The old session must go before the provider is replaced, because it holds that provider
    // through a pointer that does not own it.
    accountSession.reset();
    open();
    auto driver =
        std::make_shared<SystemBrowserAuthorization>([this]() -> QWidget* { return &window; });
    // Both loopback names are given because the pages differ by provider: the sign-in test expects
    // Apple's page on localhost and the others on 127.0.0.1.
    provider = std::make_unique<DesktopAccountProvider>(
        *client, *session, BrowserAuthorizationBroker::make(driver)->client(), "development",
        kScheme, kDevice, "2.4.0", SignInHosts{"localhost", "127.0.0.1"});
    // The session shares the provider; the fixture keeps the owning pointer.
    accountSession = std::make_unique<AccountSession>(
        std::shared_ptr<AccountProvider>(provider.get(), [](AccountProvider*) {}), nullptr);
    // The hooks only record, in order of arrival. An empty stage is recorded too, so a test can
    // compare the whole sequence up to the end of the login. Opening the program again does not
    // clear the lists.
    accountSession->onLoginStageChange = [this](std::optional<LoginStage> stage) {
      stages.push_back(stage);
    };
    accountSession->onSignInResult = [this](const LoginResult& result) {
      results.push_back(result);
    };
  }

  void TearDown() override {
    // The session goes first, while the provider it points to without owning still exists.
    accountSession.reset();
    ProviderFixture::TearDown();
  }

  // A log that does not exist yet reads as an empty list, so a test can poll it before the browser
  // has started.
  QStringList browserLog() const {
    QFile log(home_->logPath);
    return log.open(QIODevice::ReadOnly)
               ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
               : QStringList();
  }

  // Signs in through the whole flow; true when an account was published.
  bool signInThroughTheFlow(LoginProvider with, int64_t accountId) {
    // The plan has to be in place before signIn, which may open the browser that follows it.
    writePlan({{"action", "choose"}, {"account", std::to_string(accountId)}});
    accountSession->signIn(with);
    // The wait also ends when nothing is pending any more, so a failed sign-in returns false at
    // once instead of using up the 30 seconds.
    return runUntil([&] { return accountSession->account() || !accountSession->pending(); }, 30s) &&
           accountSession->account().has_value();
  }

  // Declared before the session, so it is destroyed after it; the browser driver gets its address.
  QWidget window;
  std::unique_ptr<AccountSession> accountSession;
  std::vector<std::optional<LoginStage>> stages;
  std::vector<LoginResult> results;
};

TEST_F(SignInFlow, SignsInWithEachProviderAndOut) {
  // All passes share one fixture, so the script, the log and the recorded lists are cleared each
  // time. The service keeps its earlier requests, and requestsBefore marks where those of this
  // pass begin.
  for (const LoginProvider with : kLoginProviders) {
    const std::string raw(app_base::rawValue(with));
    openProgram();
    stages.clear();
    results.clear();
    service->clearScript();
    QFile::remove(home_->logPath);
    const size_t requestsBefore = service->requests().size();

    ASSERT_TRUE(signInThroughTheFlow(with, kDemoAccount))
        << raw << " " << browserLog().join("|").toStdString();

    EXPECT_EQ(accountSession->account()->id, "1001");
    EXPECT_EQ(accountSession->account()->provider, with);
    EXPECT_EQ(stages, (std::vector<std::optional<LoginStage>>{
                          LoginStage::starting, LoginStage::waitingForBrowser,
                          LoginStage::exchanging, LoginStage::committing, std::nullopt}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, LoginOutcome::success);
    // The browser writes how xdg-open ended once it returns, which may be
    // after the program already took the redirect in.
    runUntil([&] { return browserLog().size() >= 2; }, 10s);
    const QStringList log = browserLog();
    ASSERT_EQ(log.size(), 2) << log.join("|").toStdString();
    const std::string host = with == LoginProvider::apple ? "localhost" : "127.0.0.1";
    // The comparison stops at the colon, which leaves the port open.
    EXPECT_TRUE(log[0].startsWith(QString::fromStdString("open https://" + host + ":")));
    EXPECT_EQ(log[1], "xdg-open 0");

    // What the service saw, and what the secret store holds.
    const auto requests = service->requests();
    // The challenge travels with the start request and the verifier with the login request.
    // Parsing without exceptions lets a body that is not JSON pass through the loop unless its
    // path is one of these two.
    std::string verifier, challenge;
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
      const auto body = nlohmann::json::parse(requests[i].body, nullptr, false);
      if (requests[i].path == kStartPath) challenge = body["code_challenge"];
      if (requests[i].path == kLoginPath) verifier = body["code_verifier"];
    }
    EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9A-F]{64}")));
    // Deriving the challenge again from the verifier shows that the login belongs to the start
    // request of the same pass.
    EXPECT_EQ(ProofKey::challengeOf(verifier), challenge);
    // Read before the sign-out, which empties the store; the logout token is compared with this
    // copy further down.
    const auto stored = storedItem();
    EXPECT_EQ(stored["local_provider"], raw);
    const std::string sessionId = stored["local_session_id"];
    EXPECT_TRUE(platform::UUID::isCanonicalText(sessionId));
    // No lower-case hex letter may occur, so the identifier has to be stored in upper case.
    EXPECT_EQ(sessionId.find_first_of("abcdef"), std::string::npos);

    bool signedOut = false;
    accountSession->signOut([&] { signedOut = true; });
    ASSERT_TRUE(runUntil([&] { return signedOut; }));
    const auto logouts = requestsTo(kLogoutPath);
    ASSERT_FALSE(logouts.empty());
    // The last logout is the one of this pass, since earlier passes have left theirs in the list.
    EXPECT_EQ(nlohmann::json::parse(logouts.back().body)["logout_token"], stored["logout_token"]);
    EXPECT_FALSE(vault->read());
  }
}

TEST_F(SignInFlow, FreshObjectsRestoreFromTheSecretStore) {
  openProgram();
  ASSERT_TRUE(signInThroughTheFlow(LoginProvider::google, kDemoAccount));
  const auto signedIn = accountSession->account();
  const size_t requestsBefore = service->requests().size();

  openProgram();
  accountSession->restore();
  ASSERT_TRUE(runUntil([&] { return !accountSession->restoring(); }));

  EXPECT_EQ(accountSession->account(), signedIn);
  // An unchanged request count shows that the account came from the secret store alone, without
  // asking the service.
  EXPECT_EQ(service->requests().size(), requestsBefore);
}

TEST_F(SignInFlow, RestoreCasesWithTheSecretStore) {
  struct Case {
    const char* name;
    // Runs between the sign-in and the restart, to change what the restored session will meet.
    std::function<void()> meanwhile;
    bool signedIn;
    // How many refresh requests the restore alone may cause.
    size_t refreshes;
  };
  // Restoring the second account costs one refresh, unlike the demo account in the test above. A
  // stopped service leaves the stored account signed in, while a refused refresh signs it out.
  const std::vector<Case> cases = {
      {"without a public id", [] {}, true, 1},
      {"with the service stopped", [this] { service->stop(); }, true, 0},
      {"with the service started again",
       [this] {
         service.reset();
         startService();
       },
       true, 1},
      {"with the refresh refused", [this] { service->revokeSessions(); }, false, 1},
  };
  for (const Case& restore : cases) {
    // A new service for each case keeps a stop or a revocation from reaching the next one.
    service.reset();
    startService();
    openProgram();
    ASSERT_TRUE(signInThroughTheFlow(LoginProvider::apple, kSecondAccount)) << restore.name;
    const auto signedIn = accountSession->account();
    const size_t refreshesBefore = requestsTo(kRefreshPath).size();
    restore.meanwhile();

    openProgram();
    accountSession->restore();
    ASSERT_TRUE(runUntil([&] { return !accountSession->restoring(); })) << restore.name;

    EXPECT_EQ(accountSession->account().has_value(), restore.signedIn) << restore.name;
    if (restore.signedIn) {
      EXPECT_EQ(accountSession->account(), signedIn) << restore.name;
    }
    // A refused refresh is no error either: the account is simply gone and the store is empty, as
    // the last check of the loop confirms.
    EXPECT_EQ(accountSession->error(), std::nullopt) << restore.name;
    EXPECT_EQ(requestsTo(kRefreshPath).size() - refreshesBefore, restore.refreshes) << restore.name;
    EXPECT_EQ(vault->read().has_value(), restore.signedIn) << restore.name;
  }
}

TEST_F(SignInFlow, ACorruptItemIsKeptAndShownAsAStorageError) {
  // The object is never closed, so it cannot be parsed. The test ends by comparing the same text,
  // to show that restoring neither deletes nor rewrites it.
  vault->write("{\"access_token\": 5");
  openProgram();

  accountSession->restore();
  ASSERT_TRUE(runUntil([&] { return !accountSession->restoring(); }));

  EXPECT_EQ(accountSession->error(), AccountError::credentialStorageFailed);
  EXPECT_EQ(accountSession->account(), std::nullopt);
  EXPECT_EQ(vault->read(), "{\"access_token\": 5");
}

TEST_F(SignInFlow, CancelWhileTheBrowserWaitsAndTheLateCallbackFindsNoOne) {
  openProgram();
  // The delay holds back the browser's choice, so that the cancellation comes before the redirect.
  writePlan({{"action", "choose"}, {"account", "1001"}, {"delay_ms", 500}});
  accountSession->signIn(LoginProvider::apple);
  // The first log line tells that the page was opened, which is the moment the stage must be
  // waitingForBrowser.
  ASSERT_TRUE(runUntil([&] { return !browserLog().isEmpty(); }, 30s));
  ASSERT_EQ(accountSession->stage(), LoginStage::waitingForBrowser);

  EXPECT_TRUE(accountSession->cancelSignIn());

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, LoginOutcome::canceled);
  EXPECT_EQ(results[0].stage, LoginStage::waitingForBrowser);
  // The forwarder's "none waiting" fails the desktop's open.
  ASSERT_TRUE(runUntil([&] { return browserLog().size() >= 2; }, 30s));
  EXPECT_EQ(browserLog()[1], "xdg-open 4");
  // Gives a late second result or a login request time to show up before both are ruled out.
  testing_support::settle();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_TRUE(requestsTo(kLoginPath).empty());
}

TEST_F(SignInFlow, AHostileStartReplyNeverOpensTheBrowser) {
  openProgram();
  // With a plan ready, a browser that did start would write to the log, so the empty log at the
  // end means something.
  writePlan({{"action", "choose"}, {"account", "1001"}});
  // The page address is plain http, where the real flow opens https.
  const nlohmann::json data = {{"authorization_url", "http://localhost:1/signin/apple"},
                               {"callback_scheme", "kelbo-desktop"}};
  service->script(kStartPath, Step::success(data.dump()));

  accountSession->signIn(LoginProvider::apple);
  ASSERT_TRUE(runUntil([&] { return !accountSession->pending(); }));

  EXPECT_EQ(accountSession->error(), AccountError::signInFailed);
  testing_support::settle();
  EXPECT_TRUE(browserLog().isEmpty());
}

// Whether the keyring holds the item of `service`, read from its
// attributes, which a locked keyring shows without being unlocked.
bool itemStored(const std::string& service) {
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  // The table stores the pointers without copying or freeing, hence the casts; the strings outlive
  // it.
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("credentials"));
  // No schema is given, so the attributes alone decide. The unlock flag is left out, so a locked
  // item is found and stays locked.
  GList* items =
      secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  const bool found = items != nullptr;
  // The list and its items belong to the caller, so both are released here; an empty list is fine.
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  return found;
}

using LockedKeyring = SignInFlow;

// The alias gives this test a suite name of its own over the same fixture, so it can be selected
// separately.
TEST_F(LockedKeyring, RestoreShowsAStorageErrorAndKeepsTheItem) {
  openProgram();
  ASSERT_TRUE(signInThroughTheFlow(LoginProvider::google, kDemoAccount));
  // Shows that the item was readable before the lock, so the error below comes from the lock.
  ASSERT_TRUE(vault->read());
  testing_support::lockDefaultCollection();

  openProgram();
  accountSession->restore();
  ASSERT_TRUE(runUntil([&] { return !accountSession->restoring(); }));

  EXPECT_EQ(accountSession->error(), AccountError::credentialStorageFailed);
  EXPECT_EQ(accountSession->account(), std::nullopt);
  EXPECT_TRUE(itemStored(std::static_pointer_cast<SecretServiceVault>(vault)->service()));
  // A name that was never stored must not be found, or the check before it would prove nothing.
  EXPECT_FALSE(itemStored("test.kelbo.nothing"));
}

}  // namespace
}  // namespace account

// The whole flow of a signed-in request: the REST client over the real
// HTTPS transport to the local service, with the holder keeping the
// credentials in the real secret store and the real restore marker, and
// refreshing them through the same client. Runs on a session bus with the
// secret service (testing/with-session-bus.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/api_client.h"
#include "account/api_client_fixture.h"
#include "account/credential_session.h"
#include "account/https_transport.h"
#include "account/keyring_test_support.h"
#include "account/secret_service_vault.h"
#include "build_paths.h"
#include "local_service.h"
#include "testing/event_loop.h"

namespace account {
namespace {

namespace fs = std::filesystem;
using local_service::Step;
using platform::async::CancellationToken;
using platform::json::Json;
using testing_support::finish;
using testing_support::runUntil;
using Kind = engine_bridge::APIError::Kind;
using platform::files::WriteRefusal;

constexpr const char* kPets = "/api/v1/desktop/pets/list";
constexpr const char* kRefresh = "/api/v1/desktop/auth/refresh";
constexpr int64_t kDemoAccount = 1001;
constexpr int kRequests = 4;

struct RefreshReply {
  SessionCredentials credentials;
  static RefreshReply decode(const platform::json::Decoder& decoder) {
    return {decoder.required<SessionCredentials>("credentials")};
  }
};

// The holder as the client sees it, counting the refreshes asked of it so
// that the test knows when every request waits for the shared one.
class CountedCredentials final : public ClientCredentials {
 public:
  explicit CountedCredentials(CredentialSession& session) : session_(session) {}

  QCoro::Task<Snapshot> snapshot() override { return session_.snapshot(); }
  QCoro::Task<bool> matches(uint64_t generation) override { return session_.matches(generation); }
  QCoro::Task<void> refresh(Snapshot from) override {
    ++refreshes;
    return session_.refresh(std::move(from));
  }
  QCoro::Task<std::optional<Invalidation>> expire(uint64_t generation, uint64_t version) override {
    return session_.expire(generation, version);
  }

  int refreshes = 0;

 private:
  CredentialSession& session_;
};

struct Outcome {
  bool done = false;
  std::optional<engine_bridge::APIError> error;
};

QCoro::Task<void> track(QCoro::Task<Json> task, Outcome* outcome) {
  try {
    co_await task;
  } catch (const engine_bridge::APIError& error) {
    outcome->error = error;
  }
  outcome->done = true;
}

// Everything the program and the service log while a test runs.
std::mutex logMutex;
std::string logged;

void keepLog(const std::string& line) {
  std::lock_guard lock(logMutex);
  logged += line + "\n";
}

class CredentialFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ =
        new fs::path(fs::temp_directory_path() / ("credential-flow-" + std::to_string(::getpid())));
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = *state_;
    options.threads = 2 * kRequests + 4;
    options.logLine = keepLog;
    service_ = local_service::Service::start(std::move(options)).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    fs::remove_all(*state_);
    delete state_;
  }

  void SetUp() override {
    if (std::getenv("KELBO_SESSION_BUS") != std::string("secret-service")) {
      GTEST_SKIP() << "needs testing/with-session-bus.sh";
    }
    previousHandler_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
          keepLog(message.toStdString());
        });
    service_->clearScript();
    library_ = *state_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    vault_ = std::make_shared<SecretServiceVault>(vaultNamespace());
    guard_ = std::make_shared<FileCredentialRestoreGuard>(library_);
    session_ = std::make_unique<CredentialSession>(vault_, guard_);
    counted_ = std::make_unique<CountedCredentials>(*session_);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    transport_ = std::make_unique<URLSessionTransport>(tls);
    client_ = std::make_unique<APIClient>(
        service_->origin(), *transport_, *counted_,
        fixture::fixedContext(fixture::signedInContext()), [](auto&, auto&) {},
        [this](ClientCredentials::Invalidation invalidation) -> QCoro::Task<void> {
          invalidations_.push_back(invalidation);
          co_return;
        });
    finish(session_->setRefresher([this](std::string token, CancellationToken cancellation) {
      return refreshThroughClient(std::move(token), std::move(cancellation));
    }));
  }

  void TearDown() override {
    if (!session_) return;
    session_->onUnsavedChange = nullptr;
    client_->close();
    qInstallMessageHandler(previousHandler_);
    // No token the service handed out, and no stored text, was logged.
    std::lock_guard lock(logMutex);
    for (const std::string& secret : secrets_) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << "logged: " << secret.substr(0, 6);
    }
  }

  // The test's own item in the secret store.
  static std::string vaultNamespace() {
    return std::string("test.kelbo.") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Keeps what the holder tells of a record it holds unsaved.
  void watchUnsaved() {
    session_->onUnsavedChange = [this](WriteRefusal cause) {
      std::lock_guard lock(toldMutex_);
      told_.push_back(cause);
    };
  }
  std::vector<WriteRefusal> told() {
    std::lock_guard lock(toldMutex_);
    return told_;
  }
  void forgetTold() {
    std::lock_guard lock(toldMutex_);
    told_.clear();
  }

  // The access token of the record stored in the secret store.
  std::optional<std::string> storedAccessToken() {
    const auto stored = vault_->read();
    if (!stored) return std::nullopt;
    secrets_.push_back(*stored);
    return platform::json::decodeText<SessionCredentials>(*stored).access_token;
  }

  // The refresh as the account provider makes it: the refresh endpoint,
  // through the same client.
  QCoro::Task<SessionCredentials> refreshThroughClient(std::string token,
                                                       CancellationToken cancellation) {
    const std::string body = Json{{"refresh_token", token}}.dump();
    APIEndpoint<RefreshReply> endpoint(Method::post, kRefresh, kRefresh, body, false, false);
    RefreshReply reply = co_await client_->send(std::move(endpoint), std::move(cancellation));
    secrets_.push_back(reply.credentials.access_token);
    secrets_.push_back(reply.credentials.refresh_token);
    co_return reply.credentials;
  }

  // Signs the demo account in as the sign-in would, with the device's notes.
  SessionCredentials signIn() {
    minted_ = service_->mintSession(kDemoAccount);
    secrets_.insert(secrets_.end(), {minted_.accessToken, minted_.refreshToken, minted_.logoutToken,
                                     minted_.credentialsJson});
    auto record = platform::json::decodeText<SessionCredentials>(minted_.credentialsJson);
    record.local_provider = "google";
    record.local_session_id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    finish(session_->install(record, finish(session_->snapshot()).generation));
    return record;
  }

  // Expires the access token under requests that all succeed after one
  // refresh; the refreshed token.
  std::string refreshedByRequests() {
    const auto before = finish(session_->snapshot()).token;
    service_->expireAccessTokens();
    for (int i = 0; i < kRequests; ++i) service_->script(kPets, Step::success(R"({"pets":[]})"));
    for (const Outcome& outcome : sendTogether()) EXPECT_EQ(outcome.error, std::nullopt);
    const auto after = finish(session_->snapshot()).token;
    EXPECT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_TRUE(invalidations_.empty());
    return after.value_or("");
  }

  // Sends `kRequests` authenticated requests together; a refresh they ask
  // for is held at the service until each of them waits for it.
  std::vector<Outcome> sendTogether() {
    auto gate = std::make_shared<local_service::Gate>();
    Step heldRefresh = Step::pass();
    heldRefresh.gate = gate;
    service_->script(kRefresh, heldRefresh);
    std::vector<Outcome> outcomes(kRequests);
    for (Outcome& outcome : outcomes) {
      track(client_->send(
                APIEndpoint<Json>(Method::post, kPets, kPets, std::string("{}"), true, true)),
            &outcome);
    }
    EXPECT_TRUE(runUntil([&] { return counted_->refreshes == kRequests; }));
    gate->release();
    EXPECT_TRUE(runUntil([&] {
      for (const Outcome& outcome : outcomes) {
        if (!outcome.done) return false;
      }
      return true;
    }));
    return outcomes;
  }

  static local_service::Service* service_;
  static fs::path* state_;
  fs::path library_;
  std::shared_ptr<SecretServiceVault> vault_;
  std::shared_ptr<FileCredentialRestoreGuard> guard_;
  std::unique_ptr<CredentialSession> session_;
  std::unique_ptr<CountedCredentials> counted_;
  std::unique_ptr<URLSessionTransport> transport_;
  std::unique_ptr<APIClient> client_;
  std::vector<ClientCredentials::Invalidation> invalidations_;
  local_service::MintedSession minted_;
  std::vector<std::string> secrets_;
  QtMessageHandler previousHandler_ = nullptr;
  std::mutex toldMutex_;
  std::vector<WriteRefusal> told_;
};

local_service::Service* CredentialFlowTest::service_ = nullptr;
fs::path* CredentialFlowTest::state_ = nullptr;

TEST_F(CredentialFlowTest, AnExpiredAccessTokenIsRefreshedOnceForAllRequests) {
  const SessionCredentials installed = signIn();
  const size_t before = service_->requests().size();
  service_->expireAccessTokens();
  for (int i = 0; i < kRequests; ++i) service_->script(kPets, Step::success(R"({"pets":[]})"));

  for (const Outcome& outcome : sendTogether()) EXPECT_EQ(outcome.error, std::nullopt);

  const auto now = finish(session_->snapshot());
  ASSERT_TRUE(now.token);
  EXPECT_NE(*now.token, installed.access_token);
  const auto all = service_->requests();
  std::vector<local_service::LoggedRequest> refreshes;
  int rejected = 0;
  int retried = 0;
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].path == kRefresh) refreshes.push_back(all[i]);
    if (all[i].path != kPets) continue;
    const auto bearer = all[i].header("authorization");
    if (bearer == "Bearer " + installed.access_token && all[i].status == 401) ++rejected;
    if (bearer == "Bearer " + *now.token && all[i].status == 200) ++retried;
  }
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(Json::parse(refreshes[0].body), (Json{{"refresh_token", installed.refresh_token}}));
  EXPECT_EQ(rejected, kRequests);
  EXPECT_EQ(retried, kRequests);

  // The stored record is the refreshed one, with the sign-in's own fields.
  const auto stored = vault_->read();
  ASSERT_TRUE(stored);
  secrets_.push_back(*stored);
  const auto record = platform::json::decodeText<SessionCredentials>(*stored);
  EXPECT_EQ(record.access_token, *now.token);
  EXPECT_NE(record.refresh_token, installed.refresh_token);
  EXPECT_EQ(record.logout_token, minted_.logoutToken);
  EXPECT_EQ(record.local_provider, "google");
  EXPECT_EQ(record.local_session_id, installed.local_session_id);
  EXPECT_TRUE(invalidations_.empty());
  EXPECT_FALSE(guard_->blocked());
}

TEST_F(CredentialFlowTest, ARevokedSessionIsExpiredOnce) {
  signIn();
  const auto installed = finish(session_->snapshot());
  const size_t before = service_->requests().size();
  service_->revokeSessions(kDemoAccount);

  for (const Outcome& outcome : sendTogether()) {
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), Kind::unauthenticated);
  }

  size_t refreshes = 0;
  const auto all = service_->requests();
  for (size_t i = before; i < all.size(); ++i) refreshes += all[i].path == kRefresh ? 1 : 0;
  EXPECT_EQ(refreshes, 1u);
  ASSERT_EQ(invalidations_.size(), 1u);
  EXPECT_EQ(invalidations_[0], (ClientCredentials::Invalidation{installed.generation + 1, true}));
  EXPECT_EQ(vault_->read(), std::nullopt);
  std::ifstream marker(guard_->url(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), std::string(1, '\x01'));
  EXPECT_EQ(finish(session_->snapshot()).token, std::nullopt);
}

// Writes until the volume refuses, never far past a small one's size.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(1 << 16, 'x');
  for (int i = 0; i < 256 && out.write(block.data(), block.size()); ++i) {
  }
  ASSERT_FALSE(out) << file << " is not on a small volume";
}

// The keyring's disk fills up, or turns read-only: a sign-in and a refresh
// the service accepted stay for the run, requests go on with them, and the
// user is told once with the reason; once the disk takes writes again the
// held record is stored. Signing in again in the same run is stored at once.
TEST_F(CredentialFlowTest, ASessionTheKeyringCannotStoreIsKeptAndStoredOnceItCan) {
  if (std::getenv("KELBO_KEYRING_VOLUME") == nullptr) GTEST_SKIP() << "needs a keyring volume";
  const fs::path data = std::getenv("XDG_DATA_HOME");
  watchUnsaved();
  struct Refusal {
    const char* name;
    std::function<void()> refuse;
    std::function<void()> restore;
    WriteRefusal cause;
  };
  const auto remount = [&](unsigned long flags) {
    ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | flags, nullptr), 0) << errno;
  };
  const Refusal refusals[] = {
      {"full", [&] { fill(data / "filler"); }, [&] { fs::remove(data / "filler"); },
       WriteRefusal::full},
      {"read-only", [&] { remount(MS_RDONLY); }, [&] { remount(0); }, WriteRefusal::readOnly},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    finish(session_->clear(std::nullopt));
    forgetTold();
    refusal.refuse();
    const SessionCredentials installed = signIn();
    EXPECT_EQ(finish(session_->snapshot()).token, installed.access_token);
    EXPECT_EQ(vault_->read(), std::nullopt);
    EXPECT_TRUE(guard_->blocked());
    EXPECT_EQ(finish(session_->saveHeld()), refusal.cause);

    const std::string refreshed = refreshedByRequests();
    EXPECT_EQ(vault_->read(), std::nullopt);

    refusal.restore();
    EXPECT_EQ(finish(session_->saveHeld()), WriteRefusal::none);
    EXPECT_EQ(storedAccessToken(), refreshed);
    EXPECT_FALSE(guard_->blocked());
    EXPECT_EQ(told(), (std::vector<WriteRefusal>{refusal.cause, WriteRefusal::none}));
  }

  finish(session_->clear(std::nullopt));
  const SessionCredentials again = signIn();
  EXPECT_EQ(storedAccessToken(), again.access_token);
}

// A new user's first start on a full disk: the keyring could not write its
// login collection, and does not make it by itself once room returns. The
// start finds nothing stored, without an error. A sign-in and a refresh the
// service accepted stay for the run with the disk as the reason; signing
// out and in again after room returns does too. Once the keyring has its
// collection (its user gave it a password) the held record is stored, and
// the next start restores it without the browser.
TEST_F(CredentialFlowTest, ASessionTheKeyringNeverMadeItsCollectionForIsKeptAndStoredOnceItCan) {
  if (std::getenv("KELBO_KEYRING_VOLUME_FULL") == nullptr) {
    GTEST_SKIP() << "needs a keyring volume full before the keyring started";
  }
  ASSERT_FALSE(testing_support::hasDefaultCollection());
  const fs::path data = std::getenv("XDG_DATA_HOME");
  watchUnsaved();
  EXPECT_EQ(finish(session_->restore()), std::nullopt);

  const SessionCredentials first = signIn();
  EXPECT_EQ(finish(session_->snapshot()).token, first.access_token);
  EXPECT_TRUE(guard_->blocked());
  refreshedByRequests();
  EXPECT_EQ(told(), std::vector<WriteRefusal>{WriteRefusal::full});

  fs::remove(data / "filler");
  EXPECT_EQ(finish(session_->saveHeld()), WriteRefusal::full);
  EXPECT_TRUE(finish(session_->clear(std::nullopt)));
  const SessionCredentials again = signIn();
  EXPECT_EQ(finish(session_->snapshot()).token, again.access_token);
  EXPECT_TRUE(guard_->blocked());
  EXPECT_EQ(finish(session_->saveHeld()), WriteRefusal::full);

  testing_support::createDefaultCollection();
  EXPECT_EQ(finish(session_->saveHeld()), WriteRefusal::none);
  EXPECT_EQ(told(), (std::vector<WriteRefusal>{WriteRefusal::full, WriteRefusal::none,
                                               WriteRefusal::full, WriteRefusal::none}));
  EXPECT_FALSE(guard_->blocked());

  CredentialSession nextStart(std::make_shared<SecretServiceVault>(vaultNamespace()),
                              std::make_shared<FileCredentialRestoreGuard>(library_));
  const auto restored = finish(nextStart.restore());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->access_token, again.access_token);
}

}  // namespace
}  // namespace account

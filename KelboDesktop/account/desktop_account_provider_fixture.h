// Test support for the account provider: the provider with the real REST
// client, HTTPS transport and credential holder, against the local service
// started in-process, and a browser played by the test: it reads the start's
// state from the URL it is asked to open and answers with the callback the
// sign-in page would give for the account the test chose, or with a text of
// the test's own, or waits until cancelled.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/api_client.h"
#include "account/api_client_fixture.h"
#include "account/credential_restore_guard.h"
#include "account/credential_session.h"
#include "account/desktop_account_provider.h"
#include "account/https_transport.h"
#include "account/task_failure_test_support.h"
#include "build_paths.h"
#include "local_service.h"
#include "platform/async/continuation.h"
#include "testing/event_loop.h"

namespace account::testing {

namespace fs = std::filesystem;

inline constexpr int64_t kDemoAccount = 1001;    // has a public id
inline constexpr int64_t kSecondAccount = 1002;  // has none
inline const std::string kScheme = "kelbo-desktop";
inline const std::string kDevice = "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F";
inline const std::string kStartPath = "/api/v1/desktop/auth/login/start";
inline const std::string kLoginPath = "/api/v1/desktop/auth/login";
inline const std::string kRefreshPath = "/api/v1/desktop/auth/refresh";
inline const std::string kLogoutPath = "/api/v1/desktop/auth/logout";

// The "state" query value of a sign-in page URL.
inline std::string stateOf(const std::string& url) {
  const auto at = url.find("state=");
  return at == std::string::npos ? std::string() : url.substr(at + 6);
}

inline std::string callbackWith(const std::string& ticket) {
  return kScheme + "://auth/callback?ticket=" + ticket;
}

class PlayedBrowser final : public BrowserAuthorizer {
 public:
  // The callback text for an opened URL; without one the browser waits
  // until cancelled or deliver() is called.
  std::function<std::string(const std::string& url)> answer;

  QCoro::Task<std::string> authorize(std::string url, std::string,
                                     platform::async::CancellationToken token) override {
    opened.push_back(url);
    if (answer) co_return answer(url);
    co_return co_await platform::async::suspend<std::string>(
        token, [this](const platform::async::Continuation<std::string>& continuation) {
          waiting = continuation;
        });
  }
  void cancel() override {
    ++cancels;
    if (waiting) waiting->cancel();
    waiting.reset();
  }
  // A waiting authorization comes back with `text`.
  void deliver(const std::string& text) {
    waiting->resume(std::string(text));
    waiting.reset();
  }

  std::vector<std::string> opened;
  int cancels = 0;
  std::optional<platform::async::Continuation<std::string>> waiting;
};

// How a sign-in ended and which stages it reported.
struct SignInRun : TaskFailure {
  bool done = false;
  std::vector<LoginStage> stages;
  std::optional<LocalAccount> account;
};

// Everything the program and the service logged while a test ran.
inline std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::string& logged() {
  static std::string text;
  return text;
}
inline void keepLog(const std::string& line) {
  std::lock_guard lock(logMutex());
  logged() += line + "\n";
}

class ProviderFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() /
                         ("account-provider-" + std::to_string(::getpid())));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    previousHandler_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
          keepLog(message.toStdString());
        });
    startService();
    library = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    vault = makeVault();
    open();
  }

  void TearDown() override {
    closeObjects();
    qInstallMessageHandler(previousHandler_);
    // No ticket, verifier or token that went over the wire was logged.
    std::lock_guard lock(logMutex());
    for (const auto& request :
         service ? service->requests() : std::vector<local_service::LoggedRequest>{}) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_object()) continue;
      for (const auto& [key, value] : body.items()) {
        if (key == "ticket" || key == "code_verifier" || key.ends_with("_token")) {
          EXPECT_EQ(logged().find(value.get<std::string>()), std::string::npos) << key;
        }
      }
    }
    logged().clear();
  }

  virtual std::shared_ptr<CredentialVault> makeVault() {
    return std::make_shared<VolatileCredentialVault>();
  }

  void startService() {
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = *root_ / "service";
    options.logLine = keepLog;
    service = local_service::Service::start(std::move(options));
    origin = service->origin();
  }

  // A fresh holder, client and provider over the same stored item, as at
  // the next launch.
  void open() {
    closeObjects();
    guard = std::make_shared<FileCredentialRestoreGuard>(library);
    session = std::make_unique<CredentialSession>(vault, guard);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caPath().string())));
    transport = std::make_unique<URLSessionTransport>(tls);
    client = std::make_unique<APIClient>(origin, *transport, *session,
                                         fixture::fixedContext(fixture::anonymousContext()),
                                         [](auto&, auto&) {});
    testing_support::finish(session->setRefresher(
        [this](std::string token, platform::async::CancellationToken cancellation) {
          return DesktopAccountProvider::refresh(*client, std::move(token),
                                                 std::move(cancellation));
        }));
    browser = std::make_shared<PlayedBrowser>();
    provider = std::make_unique<DesktopAccountProvider>(*client, *session, browser, "development",
                                                        kScheme, kDevice, "2.4.0",
                                                        SignInHosts{"localhost", "127.0.0.1"});
  }

  void closeObjects() {
    provider.reset();
    if (client) client->close();
    client.reset();
    transport.reset();
    session.reset();
  }

  fs::path caPath() const { return *root_ / "service" / "ca.pem"; }

  // The browser picks `accountId` on the sign-in page.
  void chooseAccount(int64_t accountId) {
    browser->answer = [this, accountId](const std::string& url) {
      return callbackWith(service->issueTicket(stateOf(url), accountId));
    };
  }

  // Starts a sign-in and lets it run until it ends or waits.
  std::shared_ptr<SignInRun> launchSignIn(LoginProvider with,
                                          platform::async::CancellationToken token = {}) {
    auto run = std::make_shared<SignInRun>();
    [](QCoro::Task<LocalAccount> task, std::shared_ptr<SignInRun> run)
        -> QCoro::Task<void> {
      try {
        run->account = co_await std::move(task);
      } catch (...) {
        run->error = std::current_exception();
      }
      run->done = true;
    }(provider->signIn(
            with, [run](LoginStage stage) { run->stages.push_back(stage); }, token),
        run);
    return run;
  }

  std::shared_ptr<SignInRun> signIn(LoginProvider with) {
    auto run = launchSignIn(with);
    EXPECT_TRUE(testing_support::runUntil([&] { return run->done; }));
    return run;
  }

  // Signs in for the chosen account while the service holds its reply to
  // `path`: `meanwhile` runs once that request arrived, then the reply goes
  // out and the sign-in runs to its end.
  std::shared_ptr<SignInRun> signInHoldingReplyTo(const std::string& path, LoginProvider with,
                                                  const std::function<void()>& meanwhile) {
    auto gate = std::make_shared<local_service::Gate>();
    local_service::Step held = local_service::Step::pass();
    held.gate = gate;
    service->script(path, held);
    chooseAccount(kDemoAccount);
    auto run = launchSignIn(with);
    EXPECT_TRUE(testing_support::runUntil([&] { return !requestsTo(path).empty(); }));
    meanwhile();
    gate->release();
    EXPECT_TRUE(testing_support::runUntil([&] { return run->done; }));
    return run;
  }

  std::vector<local_service::LoggedRequest> requestsTo(const std::string& path) const {
    std::vector<local_service::LoggedRequest> found;
    for (auto& request : service->requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // The stored item as JSON; null when nothing is stored.
  nlohmann::json storedItem() const {
    const auto text = vault->read();
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  std::unique_ptr<local_service::Service> service;
  std::string origin;
  fs::path library;
  std::shared_ptr<CredentialVault> vault;
  std::shared_ptr<FileCredentialRestoreGuard> guard;
  std::unique_ptr<CredentialSession> session;
  std::unique_ptr<URLSessionTransport> transport;
  std::unique_ptr<APIClient> client;
  std::shared_ptr<PlayedBrowser> browser;
  std::unique_ptr<DesktopAccountProvider> provider;

 private:
  static inline fs::path* root_ = nullptr;
  QtMessageHandler previousHandler_ = nullptr;
};

}  // namespace account::testing

// The services every server call and analytics event passes through, built
// once per launch during composition and shut down last at termination:
// the analytics front with its collector provider, the credential session,
// the one REST client, and the client context every request and event
// carries. Owns all of them. GUI thread only; the REST client, the
// credential session and the analytics service run their own queues.
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_records.h"
#include "account/api_client.h"
#include "account/credential_session.h"
#include "account/https_transport.h"
#include "analytics-core/analytics_event.h"
#include "analytics-core/analytics_service.h"
#include "analytics-core/collector_connectivity.h"
#include "app-base/app_configuration.h"
#include "request-records/client_context.h"

namespace design {
class AppLocalization;
}

namespace app_base {
class LaunchOptions;
}

namespace startup {

class AppInfrastructure : public QObject {
  Q_OBJECT

 public:
  using Invalidation = account::CredentialSession::Invalidation;

  // What tests put in place of the machine's own; unset members take the
  // program's.
  struct Environment {
    std::optional<QSslConfiguration> tls;
    std::shared_ptr<account::CredentialVault> vault;
    // Stands in for the collector's provider (and its reachability monitor).
    std::shared_ptr<analytics::AnalyticsProvider> provider;
    std::function<std::string()> timeZone;
  };

  static constexpr std::string_view kOutboxFolder = "infrastructure/datafinder";
  static constexpr int64_t kResponseLimit = 2097152;

  // Throws the REST client's APIError invalidRequest for an unusable origin;
  // nothing else fails.
  AppInfrastructure(const app_base::LaunchOptions& options, design::AppLocalization& strings,
                    Environment environment = {});
  ~AppInfrastructure() override;

  analytics::AnalyticsService& analytics() { return *analytics_; }
  account::CredentialSession& credentials() { return *credentials_; }
  account::APIClient& api() { return *api_; }

  // Opens the REST client's connection to the service for the requests to
  // come (see URLSessionTransport::connectAhead).
  void connectAhead();

  // The context as of now: language, time zone and account read anew.
  account::ClientContext capture() const;

  void track(const analytics::AnalyticsEvent& event);
  // Records a screen view unless it repeats the last one.
  void screen(analytics::AnalyticsEvent::Screen screen);
  void identityChanged(std::optional<account::LocalAccount> account);
  // Captures the context now; the action records the logout event with it,
  // so the event still names the user who signed out.
  std::function<void()> logoutCompletion();
  // Records the session's end, closes the REST client and waits for its
  // requests under way to end, drains and closes analytics, then runs
  // `completion` on the GUI thread. Returns at once.
  void shutdown(std::function<void()> completion);

  // Called when the REST client reports that the session was invalidated.
  std::function<void(const Invalidation&)> onUnauthorized;
  // Called when the signed-in session could not be stored because the disk
  // of the secret store is full or read-only. The session stays for this
  // run, and a store is tried again every kSaveRetry until it takes it.
  std::function<void(platform::files::WriteRefusal)> onSignInUnsaved;
  static constexpr std::chrono::seconds kSaveRetry{5};

 private:
  struct InvalidationRelay;

  void buildAnalytics(const app_base::LaunchOptions& options, const Environment& environment,
                      const QSslConfiguration& tls);
  void installRefresher();
  void unsavedSignInChanged(platform::files::WriteRefusal cause);
  void buildClient(const app_base::LaunchOptions& options, const Environment& environment,
                   const QSslConfiguration& tls);

  app_base::AppConfiguration configuration_;
  design::AppLocalization& strings_;
  std::function<std::string()> timeZone_;
  std::string installationID_;
  std::string sessionID_;
  std::optional<account::LocalAccount> account_;
  std::optional<analytics::AnalyticsEvent::Screen> lastScreen_;

  std::unique_ptr<analytics::CollectorConnectivity> collectorConnectivity_;
  std::unique_ptr<analytics::AnalyticsService> analytics_;
  std::unique_ptr<account::URLSessionTransport> transport_;
  std::unique_ptr<account::CredentialSession> credentials_;
  std::shared_ptr<InvalidationRelay> relay_;
  std::unique_ptr<account::APIClient> api_;
  QTimer saveRetry_;
};

}  // namespace startup

/*
 * Builds and owns what the account and analytics code share: the analytics service, the HTTP
 * transport, the credential session and the API client. Each request is given a context captured
 * at that moment from the language, time zone and current account, and its result comes back as an
 * analytics event under the same context. Callbacks that may arrive late hold the infrastructure
 * through a QPointer or a relay, and those from other threads are posted to the GUI thread.
 * Shutdown closes the client first and the analytics last, so that final events are still taken.
 */
#include "startup/app_infrastructure.h"

#include <QPointer>
#include <QUrl>

#include <cstdio>
#include <system_error>

#include "account/credential_restore_guard.h"
#include "account/desktop_account_provider.h"
#include "account/secret_service_vault.h"
#include "analytics-core/datafinder_provider.h"
#include "analytics/collector_transport.h"
#include "analytics/time_zone.h"
#include "app-base/launch_options.h"
#include "app-base/raw_value.h"
#include "design/app_localization.h"
#include "platform/async/gui_thread.h"
#include "platform/async/task_handle.h"
#include "platform/network/tls_configuration.h"
#include "platform/settings/settings_file.h"
#include "platform/uuid/uuid.h"

namespace startup {

using account::ClientContext;
using analytics::AnalyticsEvent;

// Lets the REST client, built before the infrastructure is whole, reach
// `onUnauthorized` later, and only while the infrastructure exists.
struct AppInfrastructure::InvalidationRelay {
  // Empty before buildClient() fills it and after the destructor clears it; an invalidation
  // arriving then is dropped.
  std::function<void(const Invalidation&)> receive;
};

namespace {

std::shared_ptr<platform::settings::SettingsFile> preferenceStore(
    const app_base::LaunchOptions& options) {
  // Options that name no defaults give a null store, not a file under some fallback name.
  const auto name = options.preferenceDefaults();
  if (!name) return nullptr;
  return std::make_shared<platform::settings::SettingsFile>(
      platform::settings::SettingsFile::standardFile(*name));
}

}  // namespace

// The session id is random and made once here, so it stays the same in each context this object
// captures.
AppInfrastructure::AppInfrastructure(const app_base::LaunchOptions& options,
                                     design::AppLocalization& strings, Environment environment)
    : configuration_(options.configuration()),
      strings_(strings),
      timeZone_(environment.timeZone ? environment.timeZone : &analytics::systemTimeZoneID),
      installationID_(ClientContext::installationID(preferenceStore(options))),
      sessionID_(platform::UUID::random().uppercaseText()) {
  const QSslConfiguration tls =
      environment.tls ? *environment.tls : platform::network::defaultTLSConfiguration();
  // The order matters: the client's result callback takes the analytics service's pointer, and the
  // refresher needs both the client and the credentials.
  buildAnalytics(options, environment, tls);
  buildClient(options, environment, tls);
  installRefresher();
}

// On a later turn, as the credential session's actor wants; nothing is
// installed once the infrastructure is gone.
void AppInfrastructure::installRefresher() {
  platform::async::TaskHandle<>::start(
      [self = QPointer(this)](platform::async::CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        // A plain pointer is enough for the refresher: the client is built before this is
        // scheduled and belongs to the infrastructure, as the credential session does.
        account::APIClient* api = self->api_.get();
        co_await self->credentials_->setRefresher(
            [api](std::string token, platform::async::CancellationToken cancellation) {
              return account::DesktopAccountProvider::refresh(*api, std::move(token),
                                                              std::move(cancellation));
            });
      });
}

// The client's callback shares ownership of the relay, so emptying it here cuts the way back
// before the members are destroyed.
AppInfrastructure::~AppInfrastructure() { relay_->receive = nullptr; }

void AppInfrastructure::connectAhead() {
  transport_->connectAhead(QUrl(QString::fromStdString(configuration_.services.api.origin)));
}

// A provider from the environment wins, even in a diagnostic or UI-test run. Without one, such
// runs get an empty list and other runs the real delivery. The service is made in each case, so
// tracking needs no null check; collectorConnectivity_ stays null unless the real delivery is
// used.
void AppInfrastructure::buildAnalytics(const app_base::LaunchOptions& options,
                                       const Environment& environment,
                                       const QSslConfiguration& tls) {
  std::vector<std::shared_ptr<analytics::AnalyticsProvider>> providers;
  if (environment.provider) {
    providers.push_back(environment.provider);
  } else if (!options.diagnostic() && !options.uiTest()) {
    analytics::DataFinderProvider::Options delivery;
    delivery.directory = options.library() / kOutboxFolder;
    delivery.appID = configuration_.services.analytics.appID;
    delivery.package = configuration_.bundleIdentifier;
    delivery.transport = std::make_shared<analytics::CollectorHTTPTransport>(
        QUrl(QString::fromStdString(configuration_.services.analytics.endpoint)), tls);
    auto provider = std::make_shared<analytics::DataFinderProvider>(std::move(delivery));
    collectorConnectivity_ = std::make_unique<analytics::CollectorConnectivity>(
        [weak = std::weak_ptr(provider)](bool online) {
          if (auto provider = weak.lock()) provider->setOnline(online);
        });
    providers.push_back(std::move(provider));
  }
  analytics_ = std::make_unique<analytics::AnalyticsService>(
      std::move(providers), analytics::AnalyticsService::kDefaultCapacity);
}

void AppInfrastructure::buildClient(const app_base::LaunchOptions& options,
                                    const Environment& environment, const QSslConfiguration& tls) {
  auto vault = environment.vault
                   ? environment.vault
                   : std::make_shared<account::SecretServiceVault>(configuration_.bundleIdentifier);
  transport_ = std::make_unique<account::URLSessionTransport>(tls, kResponseLimit);
  // After a cut of the link the requests must not queue on a connection
  // from before it.
  try {
    // A failure here is only logged: requests still work, but without the watch.
    transport_->watchNetworkPath();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kelbo: the network path is not watched for requests: %s\n", error.what());
  }
  credentials_ = std::make_unique<account::CredentialSession>(
      std::move(vault), std::make_shared<account::FileCredentialRestoreGuard>(options.library()));
  relay_ = std::make_shared<InvalidationRelay>();
  QPointer<AppInfrastructure> self(this);
  // May be called off the GUI thread, so the work is posted there; the pointer is tested inside
  // the posted turn because the infrastructure can go in between.
  credentials_->onUnsavedChange = [self](platform::files::WriteRefusal cause) {
    platform::async::postToGuiThread([self, cause] {
      if (self) self->unsavedSignInChanged(cause);
    });
  };
  // Only the interval is set; the timer starts with the first refused write.
  saveRetry_.setInterval(kSaveRetry);
  connect(&saveRetry_, &QTimer::timeout, this, [this] {
    platform::async::TaskHandle<>::start(
        [self = QPointer(this)](platform::async::CancellationToken) -> QCoro::Task<void> {
          if (self) co_await self->credentials_->saveHeld();
        });
  });
  // The client is given the transport and the credentials by reference, so both are made before
  // it.
  api_ = std::make_unique<account::APIClient>(
      configuration_.services.api.origin, *transport_, *credentials_,
      [self]() -> QCoro::Task<ClientContext> {
        // The client captures per request on the GUI thread; a request
        // still running after the infrastructure went is being closed.
        if (!self) throw engine_bridge::APIError(engine_bridge::APIError::Kind::closed);
        co_return self->capture();
      },
      [service = analytics_.get()](const account::HTTPRequestResult& result,
                                   const ClientContext& context) {
        // Uses the context the request was sent with, not a new capture: a request begun under one
        // account is still recorded under it after a sign-out.
        service->track(AnalyticsEvent::request(result), context);
      },
      [relay = relay_](Invalidation invalidation) -> QCoro::Task<void> {
        if (relay->receive) relay->receive(invalidation);
        co_return;
      });
  // The handler is looked up at each call, so onUnauthorized may be set after construction or left
  // empty.
  relay_->receive = [self](const Invalidation& invalidation) {
    if (self && self->onUnauthorized) self->onUnauthorized(invalidation);
  };
}

void AppInfrastructure::unsavedSignInChanged(platform::files::WriteRefusal cause) {
  // The cause "none" reports that nothing is left unsaved, which ends the retries.
  if (cause == platform::files::WriteRefusal::none) {
    saveRetry_.stop();
    return;
  }
  // Starting a running QTimer begins its interval again, so repeated refusals could keep pushing
  // the retry back.
  if (!saveRetry_.isActive()) saveRetry_.start();
  if (onSignInUnsaved) onSignInUnsaved(cause);
}

// Reads everything anew on each call, so a changed language, time zone or account shows in the
// next context. The account id is present exactly when the mode is "authenticated".
ClientContext AppInfrastructure::capture() const {
  const bool signedIn = account_.has_value();
  return ClientContext(std::string(app_base::rawValue(configuration_.channel)), "macos",
                       std::string(strings_.language().rawValue()), timeZone_(),
                       configuration_.version, configuration_.buildNumber, installationID_,
                       sessionID_, signedIn ? "authenticated" : "anonymous",
                       signedIn ? std::optional(account_->id) : std::nullopt);
}

void AppInfrastructure::track(const AnalyticsEvent& event) { analytics_->track(event, capture()); }

void AppInfrastructure::screen(AnalyticsEvent::Screen screen) {
  // Drops only direct repeats: the screens A, A, B, A are recorded as A, B, A.
  if (lastScreen_ == screen) return;
  lastScreen_ = screen;
  track(AnalyticsEvent::screen(screen));
}

void AppInfrastructure::identityChanged(std::optional<account::LocalAccount> account) {
  account_ = std::move(account);
}

// Has to be called while the account is still set: the context is captured now, so the event names
// that account although it is sent after the identity was cleared. The returned function uses the
// analytics service and must not outlive the infrastructure.
std::function<void()> AppInfrastructure::logoutCompletion() {
  return [service = analytics_.get(), context = capture()] {
    service->track(AnalyticsEvent::logout(), context);
  };
}

// The session's end is tracked first, while the analytics still take events. The owner must keep
// the infrastructure until the completion ran; otherwise the remaining steps are skipped.
void AppInfrastructure::shutdown(std::function<void()> completion) {
  track(AnalyticsEvent::sessionEnd());
  if (collectorConnectivity_) collectorConnectivity_->close();
  QPointer<AppInfrastructure> self(this);
  platform::async::TaskHandle<>::start(
      [self, completion = std::move(completion)](
          platform::async::CancellationToken) mutable -> QCoro::Task<void> {
        if (!self) co_return;
        self->api_->close();
        // Requests under way end at their next check; the client goes with
        // the infrastructure, so they must have ended before the completion.
        co_await self->api_->idle();
        // Tested again because the infrastructure may have gone while the coroutine was suspended.
        if (!self) co_return;
        self->analytics_->close([completion = std::move(completion)]() mutable {
          // Posted so that the completion runs on the GUI thread whichever thread reports the
          // close.
          platform::async::postToGuiThread(std::move(completion));
        });
      });
}

}  // namespace startup

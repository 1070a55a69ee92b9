/*
 * Builds the application's long-lived services in one constructor, in order of dependence, and
 * keeps them as members. The settings store comes early because updates, the takeover, language,
 * preferences, account, audio and layout are all given it. The account, desktop, content and
 * workspace steps then take what earlier steps left in members, the workspace last because it
 * joins the desktop session, the content services and the preferences. Each build function reads
 * members set before its call, so moving one means checking what it uses.
 */
#include "startup/app_services.h"

#include <QStandardPaths>

#include <filesystem>

#include "app-base/build_stamp.h"
#include "app-base/raw_value.h"
#include "companions/companion_audio_preference_store.h"
#include "content/bundled_content_identities.h"
#include "platform/browser-channel/callback_channel.h"
#include "platform/gl/program_binaries.h"
#include "platform/network/tls_configuration.h"
#include "platform/update/feed_updater.h"
#include "request-records/client_context.h"
#include "update/feed_update_provider.h"

namespace startup {

AppServices::AppServices(AuthenticationWindow authenticationWindow,
                         AppServicesEnvironment environment)
    : authenticationWindow_(std::move(authenticationWindow)) {
  // 1. Configuration; 2. launch options.
  const app_base::AppConfiguration configuration =
      environment.loadConfiguration(environment.resourceFolder);
  options_.emplace(configuration, environment.arguments, environment.resourceFolder.resources(),
                   environment.applicationSupport);
  // One store for every service that keeps preferences, the takeover's
  // writes included: two live stores of one file would undo each other.
  if (const auto name = options_->preferenceDefaults()) {
    // Without a name defaults_ stays null: the takeover and the flush are skipped, and the
    // services below are handed the null pointer.
    defaults_ = std::make_shared<platform::settings::SettingsFile>(
        platform::settings::SettingsFile::standardFile(*name));
  }

  // 3. Browser sign-in, presented from whatever window the application controller has.
  browser_ = std::make_shared<account::SystemBrowserAuthorization>(
      [window = authenticationWindow_] { return window ? window() : nullptr; },
      account::SystemBrowserAuthorization::kDefaultTimeout, std::move(environment.browserSessions));
  broker_ = account::BrowserAuthorizationBroker::make(browser_);

  // 4. Updates; 5. legacy takeover.
  buildUpdates(configuration, environment);
  // The takeover runs before the language and preferences are set up on the same store, so they
  // are built on what it wrote.
  if (defaults_)
    LegacyInstallationMigration::run(*options_, *defaults_, environment.legacyIsRunning);

  // 6. Language; 7. application-wide pet defaults.
  strings_ = std::make_unique<design::AppLocalization>(
      defaults_, environment.resourceFolder.resources(), environment.preferredLanguages);
  preferences_ =
      std::make_unique<companions::CompanionPreferences>(options_->diagnostic(), defaults_);
  defaultSize_ = std::make_unique<companions::PetSizeEditor>(*preferences_);

  // 8. Infrastructure. It reads the installation id through a store of its
  // own, so the id is settled in ours and written out first: both then
  // agree on it, and our store never writes over it.
  deviceID_ = account::ClientContext::installationID(defaults_);
  if (defaults_) defaults_->flush();
  infrastructure_ = std::make_unique<AppInfrastructure>(*options_, *strings_,
                                                        std::move(environment.infrastructure));

  // 9.–11. Account provider, works, account session.
  buildAccount(configuration, std::move(environment.signInHosts));
  // 12. Content identities; 13. desktop session.
  buildDesktop(content::BundledContentIdentities::load(environment.resourceFolder));
  // 14.–17. Content, permits, audio, layout; 18. workspace, whose pets keep
  // their linked shader program in the user's cache folder across launches.
  buildContent(environment);
  // The generic cache folder is not specific to one application, so the path adds the bundle
  // identifier and then "shaders" to keep these files apart. An empty answer means there is no
  // such location, and no folder is set. This has to precede buildWorkspace, which sets up the
  // making of pets.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (!cache.isEmpty()) {
    platform::gl::program_binaries::setFolder(std::filesystem::path(cache.toStdString()) /
                                              configuration.bundleIdentifier / "shaders");
  }
  buildWorkspace(configuration, environment);
}

AppServices::~AppServices() = default;

// The first match decides. An injected provider wins even when the configuration turns updates
// off. Next, updates turned off or a diagnostic run give the disabled provider, so enabled updates
// in a diagnostic run still end there. Only then is the feed used. Needs options_ and defaults_
// settled.
void AppServices::buildUpdates(const app_base::AppConfiguration& configuration,
                               const AppServicesEnvironment& env) {
  std::shared_ptr<update::UpdateProvider> provider;
  if (env.updateProvider) {
    provider = env.updateProvider();
  } else if (!configuration.updates.enabled || options_->diagnostic()) {
    provider = std::make_shared<update::DisabledUpdateProvider>();
  } else {
    provider = std::make_shared<update::FeedUpdateProvider>(
        env.resourceFolder,
        platform::update::FeedUpdater::factory(
            env.resourceFolder,
            platform::update::FeedUpdaterOptions::forProgram(env.terminate, defaults_)));
  }
  updates_ = std::make_unique<update::UpdateSession>(std::move(provider));
}

// Needs infrastructure_, broker_ and deviceID_ from the earlier steps. Order matters within it
// too: works_ is built on worksAPI_, and account_ on accountProvider_.
void AppServices::buildAccount(const app_base::AppConfiguration& configuration,
                               account::SignInHosts hosts) {
  accountProvider_ = std::make_shared<account::DesktopAccountProvider>(
      infrastructure_->api(), infrastructure_->credentials(), broker_->client(),
      std::string(app_base::rawValue(configuration.channel)),
      std::string(platform::browser::kCallbackScheme), deviceID_, configuration.version,
      std::move(hosts));
  worksAPI_ = std::make_unique<works::WorksAPI>(infrastructure_->api());
  works_ = std::make_unique<works::WorksSession>(*worksAPI_);
  account_ = std::make_unique<account::AccountSession>(accountProvider_, defaults_);
}

void AppServices::buildDesktop(std::vector<platform::json::Dictionary> identities) {
  platform::json::Json available = platform::json::Json::array();
  for (auto& identity : identities) available.push_back(std::move(identity));
  desktopEngine_ = std::make_unique<engine_bridge::CoreDesktopApplicationEngine>();
  stateStore_ = std::make_unique<session::FileDesktopStateStore>(options_->library());
  desktopConnectivity_ = std::make_unique<companions::NetworkConnectivity>();
  // The session works on the engine, state store and connectivity that AppServices owns, so these
  // are created first. The last argument is false in a UI test and true otherwise.
  desktop_ = std::make_unique<session::DesktopAppSession>(
      *desktopEngine_, infrastructure_->api(), *stateStore_, *desktopConnectivity_,
      std::move(available), !options_->uiTest());
}

void AppServices::buildContent(const AppServicesEnvironment& env) {
  library_ = std::make_unique<engine_bridge::ContentLibrary>(options_->library());
  const QSslConfiguration tls = env.infrastructure.tls
                                    ? *env.infrastructure.tls
                                    : platform::network::defaultTLSConfiguration();
  downloader_ = std::make_unique<content::CompanionFileDownloader>(tls);
  repository_ = std::make_shared<content::CompanionResourceRepository>(*library_, *downloader_);
  contentAPI_ = std::make_shared<content::CompanionContentAPI>(infrastructure_->api());
  // One pool for all pets: buildWorkspace hands this same pointer to petServices_, so they draw on
  // a single set of permits.
  permits_ = platform::async::AsyncPermitPool::create(kPreparationPermits);
  audio_ = std::make_shared<presentation::CompanionAudioSession>(
      std::make_shared<companions::CompanionAudioPreferenceStore>(defaults_));
  layout_ = std::make_shared<companions::CompanionLayoutStore>(defaults_);
}

void AppServices::buildWorkspace(const app_base::AppConfiguration& configuration,
                                 AppServicesEnvironment& env) {
  // Has to come first: it replaces the whole struct, so a field set earlier would be lost. The
  // assignments below then put this object's own services over whatever env.pets carried.
  petServices_ = std::move(env.pets);
  petServices_.api = contentAPI_;
  petServices_.resources = repository_;
  petServices_.preparationPool = permits_;
  // One StateAhead is shared by petServices_ and the onRestoring hook below, so the hook asks the
  // very object the pets' services hold.
  petServices_.ahead = std::make_shared<preparation::StateAhead>(contentAPI_);
  petServices_.options = *options_;
  petServices_.configuration = configuration;
  // Captures the bare pointer, not a share of ownership, so infrastructure_ must outlive every
  // copy of this closure.
  petServices_.track = [infrastructure =
                            infrastructure_.get()](const analytics::AnalyticsEvent& event) {
    infrastructure->track(event);
  };
  // petServices_ must be complete by now, as the factory is made from it.
  companions_ = std::make_unique<companions::CompanionWorkspace>(
      audio_, *desktop_, *preferences_, layout_, repository_,
      companions::makeCompanionFactory(petServices_));
  companions_->onRestoring = [ahead = petServices_.ahead](int64_t account,
                                                          const std::vector<int64_t>& pets) {
    ahead->ask(account, pets);
  };
}

}  // namespace startup

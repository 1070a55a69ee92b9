// Every long-lived service of the application, built once when launching
// finishes, in a fixed order, each wired to its collaborators here and
// nowhere else: which REST client, which settings file, which folder
// and which permit pool each gets. The services never learn who owns them;
// the application controller connects their callbacks afterwards.
//
// Construction is synchronous on the GUI thread and opens nothing (no
// library, no secret, no request). It throws the first error of the
// configuration, the launch options, the legacy takeover, the
// infrastructure or the content identities unchanged; what was built
// before is released, and what those steps did on disk stays done.
//
// Owns every service and every collaborator no service field names; they
// are destroyed in the reverse order of their building. GUI thread only.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_session.h"
#include "account/browser_authorization.h"
#include "account/browser_authorization_broker.h"
#include "account/desktop_account_provider.h"
#include "app-base/launch_options.h"
#include "companions/companion_factory.h"
#include "companions/companion_layout_store.h"
#include "companions/companion_preferences.h"
#include "companions/companion_workspace.h"
#include "companions/network_connectivity.h"
#include "companions/pet_size_editor.h"
#include "content/companion_content_api.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_repository.h"
#include "design/app_localization.h"
#include "engine-bridge/content_library.h"
#include "engine-bridge/core_desktop_application_engine.h"
#include "platform/async/async_permit_pool.h"
#include "platform/resources/resource_folder.h"
#include "platform/settings/settings_file.h"
#include "presentation/companion_audio_session.h"
#include "session/desktop_app_session.h"
#include "session/file_desktop_state_store.h"
#include "startup/app_configuration_loader.h"
#include "startup/app_infrastructure.h"
#include "startup/legacy_installation_migration.h"
#include "update/update_session.h"
#include "works/works_api.h"
#include "works/works_session.h"

namespace startup {

// What the composition takes from the machine. The defaults are the
// program's own; tests replace some of them with real inputs of their own
// (a resource folder, a data folder, the local service's trust and origin).
struct AppServicesEnvironment {
  platform::resources::ResourceFolder resourceFolder = platform::resources::ResourceFolder::main();
  // The process's arguments without the program path.
  std::vector<std::string> arguments;
  // The user's data folder; none finds it (and creates it) as usual.
  std::optional<std::filesystem::path> applicationSupport;
  // Reads and proves the resource folder's configuration.
  std::function<app_base::AppConfiguration(const platform::resources::ResourceFolder&)>
      loadConfiguration = [](const platform::resources::ResourceFolder& resourceFolder) {
        return loadAppConfiguration(resourceFolder);
      };
  LegacyInstallationMigration::RunningCheck legacyIsRunning =
      LegacyInstallationMigration::ownsSessionBusName;
  design::AppLocalization::PreferredLanguages preferredLanguages =
      &design::AppLocalization::systemPreferredLanguages;
  AppInfrastructure::Environment infrastructure;
  // The sign-in pages' hosts the account provider accepts.
  account::SignInHosts signInHosts = account::SignInHosts::stamped();
  // Opens the browser for a sign-in: the system browser when unset.
  account::SystemBrowserAuthorization::SessionFactory browserSessions;
  // Makes the update provider in place of the configuration's choice.
  std::function<std::shared_ptr<update::UpdateProvider>()> updateProvider;
  // Ends the program when an update's installer waits for it; the
  // application controller routes it into the staged termination.
  std::function<void()> terminate;
  // Replaces parts of what each pet is built with (clocks, system events,
  // the instance's environment); its shared services are always these.
  companions::CompanionFactoryServices pets;
};

class AppServices {
 public:
  // The window the browser sign-in is presented from, when there is one.
  using AuthenticationWindow = std::function<QWidget*()>;

  static constexpr int kPreparationPermits = 2;

  explicit AppServices(AuthenticationWindow authenticationWindow,
                       AppServicesEnvironment environment = {});
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  update::UpdateSession& updates() const { return *updates_; }
  const app_base::LaunchOptions& options() const { return *options_; }
  companions::CompanionPreferences& preferences() const { return *preferences_; }
  // The size edits of the application-wide defaults.
  companions::PetSizeEditor& defaultSize() const { return *defaultSize_; }
  account::AccountSession& account() const { return *account_; }
  design::AppLocalization& strings() const { return *strings_; }
  AppInfrastructure& infrastructure() const { return *infrastructure_; }
  works::WorksSession& works() const { return *works_; }
  session::DesktopAppSession& desktop() const { return *desktop_; }
  companions::CompanionWorkspace& companions() const { return *companions_; }

  // The application's settings file (none when the launch names no
  // store), shared by every service that keeps preferences.
  const std::shared_ptr<platform::settings::SettingsFile>& defaults() const { return defaults_; }
  // The installation id the account provider identifies this device with.
  const std::string& deviceID() const { return deviceID_; }
  // The services every pet shares, as the per-pet factory holds them.
  const companions::CompanionFactoryServices& petServices() const { return petServices_; }

 private:
  void buildUpdates(const app_base::AppConfiguration& configuration,
                    const AppServicesEnvironment& env);
  void buildAccount(const app_base::AppConfiguration& configuration, account::SignInHosts hosts);
  void buildDesktop(std::vector<platform::json::Dictionary> identities);
  void buildContent(const AppServicesEnvironment& env);
  void buildWorkspace(const app_base::AppConfiguration& configuration, AppServicesEnvironment& env);

  AuthenticationWindow authenticationWindow_;
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
  std::optional<app_base::LaunchOptions> options_;
  std::shared_ptr<account::SystemBrowserAuthorization> browser_;
  std::shared_ptr<account::BrowserAuthorizationBroker> broker_;
  std::unique_ptr<update::UpdateSession> updates_;
  std::unique_ptr<design::AppLocalization> strings_;
  std::unique_ptr<companions::CompanionPreferences> preferences_;
  std::unique_ptr<companions::PetSizeEditor> defaultSize_;
  std::unique_ptr<AppInfrastructure> infrastructure_;
  std::string deviceID_;
  std::shared_ptr<account::DesktopAccountProvider> accountProvider_;
  std::unique_ptr<works::WorksAPI> worksAPI_;
  std::unique_ptr<works::WorksSession> works_;
  std::unique_ptr<account::AccountSession> account_;
  std::unique_ptr<engine_bridge::CoreDesktopApplicationEngine> desktopEngine_;
  std::unique_ptr<session::FileDesktopStateStore> stateStore_;
  std::unique_ptr<companions::NetworkConnectivity> desktopConnectivity_;
  std::unique_ptr<session::DesktopAppSession> desktop_;
  std::unique_ptr<engine_bridge::ContentLibrary> library_;
  std::unique_ptr<content::CompanionFileDownloader> downloader_;
  std::shared_ptr<content::CompanionResourceRepository> repository_;
  std::shared_ptr<content::CompanionContentAPI> contentAPI_;
  std::shared_ptr<platform::async::AsyncPermitPool> permits_;
  std::shared_ptr<presentation::CompanionAudioSession> audio_;
  std::shared_ptr<companions::CompanionLayoutStore> layout_;
  companions::CompanionFactoryServices petServices_;
  std::unique_ptr<companions::CompanionWorkspace> companions_;
};

}  // namespace startup

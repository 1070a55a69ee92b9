/*
 * Launches the whole composition against private folders and a local service, then judges it by
 * the error it throws, its wiring and what it leaves in the settings file and the data folder. A
 * failing launch starts from a working environment with one thing spoiled. The table-driven tests
 * call resetFolders() before environment(), because an environment holds the paths of the folders
 * current when it was made. Stored settings are read back through a fresh SettingsFile, not
 * through the services' own.
 */
#include "startup/app_services.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "account/credential_vault.h"
#include "app-base/desktop_error.h"
#include "build_paths.h"
#include "engine-bridge-core/api_error.h"
#include "platform/network/tls_configuration.h"
#include "startup/app_services_fixture.h"
#include "testing/event_loop.h"
#include "update/feed_update_provider.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using platform::settings::SettingsFile;

// Spelled out here rather than taken from the program, so storing the id under another key fails
// the tests below.
constexpr std::string_view kStoredInstallationKey = "infrastructure.installation-id.v1";

class AppServicesTest : public testing_support::AppServicesFixture {
 public:
  // The application's store as the next launch reads it.
  std::unique_ptr<SettingsFile> storedDefaults() {
    return std::make_unique<SettingsFile>(SettingsFile::standardFile(kBundleIdentifier));
  }
  // The takeover moves this folder's content to dataFolder() / kBundleIdentifier, so a finished
  // takeover shows in both places.
  fs::path legacyFolder() const { return dataFolder() / "app.kelbo.companion"; }
};

// What a failed construction must have left behind.
struct Remains {
  // Stands for two traces that must agree: the migration flag in the settings and the moved "kept"
  // file.
  bool takeoverDone;
  bool installationStored;
};

TEST_F(AppServicesTest, TheFirstFailingStepEndsTheLaunchAndKeepsWhatEarlierStepsDid) {
  struct Case {
    const char* name;
    std::function<void(AppServicesTest&, AppServicesEnvironment&)> arrange;
    std::string message;
    Remains remains;
  };
  // The first four cases fail before the takeover and must leave nothing. The last four fail after
  // it, so the moved folder and the stored installation id stay.
  const std::vector<Case> cases{
      {"a tampered configuration",
       [](AppServicesTest& test, AppServicesEnvironment& environment) {
         test.appendToResourceFile("AppConfiguration.json", "\n");
         // The fixture's loader returns a ready configuration without reading the folder. The real
         // one has to be put back, or the added newline would go unnoticed.
         environment.loadConfiguration =
             [](const platform::resources::ResourceFolder& resourceFolder) {
               return loadAppConfiguration(resourceFolder);
             };
       },
       "Build configuration identity mismatch",
       {false, false}},
      {"missing resources",
       [](AppServicesTest&, AppServicesEnvironment& environment) {
         // The fixture's loader ignores the folder it is given, so this error has to come from a
         // check outside the loading.
         environment.resourceFolder =
             platform::resources::ResourceFolder::withResources(std::nullopt);
       },
       "Missing app resources",
       {false, false}},
      {"unsupported arguments",
       [](AppServicesTest&, AppServicesEnvironment& environment) {
         environment.arguments = {"-platform"};
       },
       "Unsupported launch arguments",
       {false, false}},
      {"the earlier application running",
       [](AppServicesTest&, AppServicesEnvironment& environment) {
         // Answers true for this one name only, so a launch that asks about another name is not
         // stopped here.
         environment.legacyIsRunning = [](const std::string& name) {
           return name == "app.kelbo.companion";
         };
       },
       "请先退出旧版 KELBO，再打开 KELBO。",
       {false, false}},
      {"an http origin for the REST client",
       [](AppServicesTest& test, AppServicesEnvironment& environment) {
         app_base::AppConfiguration configuration = test.configuration();
         configuration.services.api.origin = "http://127.0.0.1:9";
         environment.loadConfiguration =
             [configuration](const platform::resources::ResourceFolder&) { return configuration; };
       },
       "invalidRequest",
       {true, true}},
      {"content identities that are no array",
       [](AppServicesTest& test, AppServicesEnvironment&) {
         test.writeResourceFile("ContentIdentities.json", "{}");
       },
       "invalidResponse",
       {true, true}},
      {"content identities that are missing",
       [](AppServicesTest& test, AppServicesEnvironment&) {
         fs::remove(test.resourceFolderPath() / "ContentIdentities.json");
       },
       "invalidResponse",
       {true, true}},
      {"content identities over their size limit",
       [](AppServicesTest& test, AppServicesEnvironment&) {
         // An empty array padded to 16386 bytes: still valid JSON, so only its size can get it
         // refused.
         test.writeResourceFile("ContentIdentities.json", "[" + std::string(16384, ' ') + "]");
       },
       "invalidResponse",
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetFolders();
    // Every case starts with something to take over; otherwise a missing "kept" file would prove
    // nothing about the order of the steps.
    fs::create_directories(legacyFolder());
    std::ofstream(legacyFolder() / "kept") << "legacy";
    AppServicesEnvironment environment = this->environment();
    c.arrange(*this, environment);
    try {
      AppServices services({}, std::move(environment));
      // Records the failure without leaving the loop, so the remains are still checked and the
      // later cases still run.
      ADD_FAILURE() << "built";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // Lets work cancelled by the failed construction finish before the disk is inspected and the
    // next case replaces the folders.
    testing_support::settle();
    const auto stored = storedDefaults();
    EXPECT_EQ(stored->boolean("installation.brandMigration.v1").value_or(false),
              c.remains.takeoverDone);
    EXPECT_EQ(fs::exists(dataFolder() / kBundleIdentifier / "kept"), c.remains.takeoverDone);
    EXPECT_EQ(stored->contains(kStoredInstallationKey), c.remains.installationStored);
  }
}

// The fixture reports no running application, so here the refusal can only come from the library
// that another process holds open.
TEST_F(AppServicesTest, ALegacyLibraryHeldOpenByTheEarlierApplicationStopsTheLaunch) {
  fs::create_directories(legacyFolder());
  QProcess holder;
  holder.start(KELBO_LEGACY_LIBRARY_HOLDER, {QString::fromStdString(legacyFolder().string())});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  // The holder prints this line once it has the library; launching earlier would race with it.
  ASSERT_EQ(holder.readLine().trimmed(), "open");

  try {
    AppServices services({}, environment());
    ADD_FAILURE() << "built";
  } catch (const app_base::DesktopError& error) {
    EXPECT_EQ(error.message(), "旧版资源库仍在使用，请退出旧版后重试。");
  }
  // End of input tells the holder to quit, and waiting for its exit ensures the library is
  // released before the second launch.
  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(10000));
  // The refused launch moved nothing and set no flag, which is what lets the next one do the whole
  // takeover.
  EXPECT_FALSE(fs::exists(dataFolder() / kBundleIdentifier));
  EXPECT_FALSE(storedDefaults()->contains("installation.brandMigration.v1"));

  // Once the earlier application let go, the next launch takes it over.
  AppServices services({}, environment());
  EXPECT_TRUE(fs::is_directory(dataFolder() / kBundleIdentifier));
  EXPECT_FALSE(fs::exists(legacyFolder()));
}

TEST_F(AppServicesTest, ComposesEverythingWithoutOpeningAnything) {
  {
    AppServices services({}, environment());
    // Gives a request queued during construction the chance to reach the service; without it the
    // empty list would prove little.
    testing_support::settle();
    EXPECT_TRUE(service_->requests().empty());
    EXPECT_EQ(services.options().library(), dataFolder() / kBundleIdentifier);
    // Addresses are compared because the workspace must use the very same objects, not equal ones.
    EXPECT_EQ(&services.companions().desktop(), &services.desktop());
    EXPECT_EQ(&services.companions().defaults(), &services.preferences());
    EXPECT_EQ(services.updates().state().phase, update::UpdatePhase::disabled);
    EXPECT_FALSE(services.account().account());
    EXPECT_FALSE(services.desktop().snapshot());
  }
  // The content library was never opened.
  EXPECT_FALSE(fs::exists(dataFolder() / kBundleIdentifier / "library"));
}

TEST_F(AppServicesTest, TheDeviceTheAccountProviderNamesIsTheContextsDevice) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases{
      {"first launch", std::nullopt},
      {"a stored id", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"},
      {"a stored value that is no id", "not-an-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetFolders();
    // Written before the launch, and after resetFolders() has pointed the configuration folder at
    // the new home.
    if (c.stored) {
      SettingsFile(SettingsFile::standardFile(kBundleIdentifier))
          .setText(kStoredInstallationKey, *c.stored);
    }
    std::string device;
    {
      AppServices services({}, environment());
      device = services.deviceID();
      EXPECT_EQ(device, services.infrastructure().capture().device_id());
      // Only a valid stored id must come back unchanged. For the other two cases the device, the
      // context and the file just have to agree.
      if (c.stored && *c.stored != "not-an-id") {
        EXPECT_EQ(device, *c.stored);
      }
      // A write through the shared store keeps the id in the file.
      services.preferences().persist();
    }
    // Read after the services are gone, so this is the value the next launch would find.
    EXPECT_EQ(storedDefaults()->text(kStoredInstallationKey), device);
  }
}

TEST_F(AppServicesTest, UpdatesAreOffUnlessTheConfigurationTurnsThemOn) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    resetFolders();
    app_base::AppConfiguration configuration = this->configuration();
    configuration.updates.enabled = enabled;
    AppServicesEnvironment environment = this->environment();
    environment.loadConfiguration = [configuration](const platform::resources::ResourceFolder&) {
      return configuration;
    };
    AppServices services({}, std::move(environment));
    // The pointer form of the cast yields null for another provider type, so the check covers the
    // disabled case too.
    const bool feed =
        dynamic_cast<update::FeedUpdateProvider*>(&services.updates().provider()) != nullptr;
    EXPECT_EQ(feed, enabled);
    EXPECT_EQ(services.updates().state().phase == update::UpdatePhase::disabled, !enabled);
  }
}

}  // namespace
}  // namespace startup

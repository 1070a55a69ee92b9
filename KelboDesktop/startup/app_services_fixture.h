// A launch's surroundings for the composition's tests: a private home
// (configuration, data and runtime folders), a resource folder copied from the
// build's resources, and the local service, whose origin and collector the
// configuration names instead of the stamped ones. Every test of a suite
// shares the service; each gets fresh folders, and resetFolders() gives a
// table's next case fresh ones too. GUI thread.
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "account/credential_vault.h"
#include "build_paths.h"
#include "platform/network/tls_configuration.h"
#include "startup/app_services.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace testing_support {

class AppServicesFixture : public LocalServiceTest<> {
 public:
  static constexpr const char* kBundleIdentifier = "app.kelbo.desktop";

  void SetUp() override {
    LocalServiceTest::SetUp();
    resetFolders();
  }

  void resetFolders() {
    home_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home_->isValid());
    for (const char* name : {"config", "data", "cache", "runtime"}) {
      std::filesystem::create_directories(home() / name);
    }
    std::filesystem::permissions(home() / "runtime", std::filesystem::perms::owner_all);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home() / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home() / "data").string()));
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((home() / "cache").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((home() / "runtime").string()));
    copyResources();
  }

  std::filesystem::path home() const { return home_->path().toStdString(); }
  std::filesystem::path resourceFolderPath() const { return home() / "bundle"; }
  std::filesystem::path dataFolder() const { return home() / "data"; }

  void writeResourceFile(const std::string& name, const std::string& text) const {
    std::ofstream(resourceFolderPath() / name, std::ios::binary | std::ios::trunc) << text;
  }
  void appendToResourceFile(const std::string& name, const std::string& text) const {
    std::ofstream(resourceFolderPath() / name, std::ios::binary | std::ios::app) << text;
  }

  // The build's configuration, proved, then pointed at the local service.
  app_base::AppConfiguration configuration() const {
    app_base::AppConfiguration configuration =
        startup::loadAppConfiguration(platform::resources::ResourceFolder::withResources(
            std::filesystem::path(KELBO_RESOURCE_DIR)));
    configuration.services.api.origin = service_->origin();
    configuration.services.analytics.endpoint = service_->origin() + "/v2/event/list";
    return configuration;
  }

  startup::AppServicesEnvironment environment() const {
    startup::AppServicesEnvironment environment;
    environment.resourceFolder =
        platform::resources::ResourceFolder::withResources(resourceFolderPath());
    environment.applicationSupport = dataFolder();
    environment.loadConfiguration =
        [configuration = configuration()](const platform::resources::ResourceFolder&) {
          return configuration;
        };
    environment.legacyIsRunning = [](const std::string&) { return false; };
    environment.preferredLanguages = [] { return std::vector<std::string>{"en"}; };
    environment.infrastructure.tls = platform::network::tlsConfiguration(service_->caPath());
    environment.infrastructure.vault = std::make_shared<account::VolatileCredentialVault>();
    environment.signInHosts = {"localhost", "127.0.0.1"};
    return environment;
  }

 private:
  // Everything of the build's resource folder; the large offline seed is
  // linked rather than copied.
  void copyResources() const {
    namespace fs = std::filesystem;
    fs::create_directories(resourceFolderPath());
    for (const auto& entry : fs::directory_iterator(KELBO_RESOURCE_DIR)) {
      const fs::path target = resourceFolderPath() / entry.path().filename();
      if (entry.path().filename() == "OfflineSeed") {
        fs::create_directory_symlink(entry.path(), target);
      } else {
        fs::copy(entry.path(), target, fs::copy_options::recursive);
      }
    }
  }

  // Last to go: the services' cancelled work and their last resumptions,
  // such as the credential refresher's installation, finish before the test
  // ends, so no coroutine frame outlives it.
  SettleOnExit settleOnExit_;
  std::unique_ptr<QTemporaryDir> home_;
};

}  // namespace testing_support

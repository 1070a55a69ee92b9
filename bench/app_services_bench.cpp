// The composition of every long-lived service at launch, against its first
// step alone: loading and proving the build configuration. Both run in this
// process on the build's resource folder, in a private home; nothing is
// contacted, since composing opens nothing. Target: composition under 50 ms.
#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "account/credential_vault.h"
#include "build_paths.h"
#include "figure.h"
#include "median_time.h"
#include "startup/app_services.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  QApplication app(argc, argv);

  const platform::resources::ResourceFolder resourceFolder =
      platform::resources::ResourceFolder::withResources(std::filesystem::path(KELBO_RESOURCE_DIR));
  const auto environment = [&] {
    startup::AppServicesEnvironment environment;
    environment.resourceFolder = resourceFolder;
    environment.applicationSupport = std::filesystem::path(home.path().toStdString()) / "data";
    environment.legacyIsRunning = [](const std::string&) { return false; };
    environment.infrastructure.vault = std::make_shared<account::VolatileCredentialVault>();
    return environment;
  };
  constexpr int kRuns = 31;

  const double configuration =
      medianMilliseconds(kRuns, [&] { (void)startup::loadAppConfiguration(resourceFolder); });
  const double composition =
      medianMilliseconds(kRuns, [&] { startup::AppServices services({}, environment()); });
  std::printf(
      "composition %.3f ms, configuration alone %.3f ms, ratio %.1f (target: under 50 ms)\n",
      composition, configuration, composition / configuration);
  print_figure("app_services.compose", composition, "configuration.load", configuration, "ms");
  return 0;
}

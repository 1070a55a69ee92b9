// Where the application's inputs and data live: the checked build
// configuration, the offline seed's catalog and asset folder in the bundle's
// resources, and the library folder that holds everything the application
// stores. Built once by the process entry to validate the launch and again
// by the service composition, which keeps it for the life of the process.
//
// An immutable value, copied freely; built on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app-base/app_configuration.h"
#include "app-base/media_experiment.h"
#include "app-base/presentation_target.h"

namespace app_base {

class LaunchOptions {
 public:
  // `arguments` are the process's arguments without the program path; only
  // the process-serial-number form "-psn_<digits>_<digits>" is accepted.
  // `resources` is the bundle's resource folder. `applicationSupport` is
  // the user's data folder; none looks up $XDG_DATA_HOME (or
  // ~/.local/share) and creates it when missing.
  //
  // Throws, checking in this order: DesktopError "Unsupported launch
  // arguments", DesktopError "Missing app resources", and
  // std::filesystem::filesystem_error when the data folder cannot be found
  // or created. Creates nothing below the data folder; does not check that
  // the seed exists.
  LaunchOptions(AppConfiguration configuration, const std::vector<std::string>& arguments,
                std::optional<std::filesystem::path> resources,
                std::optional<std::filesystem::path> applicationSupport);

  static bool isProcessSerialNumber(std::string_view argument);

  const AppConfiguration& configuration() const { return configuration_; }
  // The offline seed's catalog manifest and the folder of its files.
  const std::filesystem::path& catalog() const { return catalog_; }
  const std::filesystem::path& assets() const { return assets_; }
  // <data folder>/<bundle identifier>: the root of everything stored.
  const std::filesystem::path& library() const { return library_; }

  // Test and diagnostic switches. Nothing in this build sets them, so they
  // are constants and every component that consults one behaves as with
  // the switch off. Switches that no component consults are left out.
  std::optional<std::filesystem::path> metrics() const { return std::nullopt; }
  bool uiTest() const { return false; }
  std::string route() const { return {}; }
  bool diagnostic() const { return false; }
  bool fixedRoute() const { return false; }
  std::optional<std::filesystem::path> captureDirectory() const { return std::nullopt; }
  MediaExperiment experiment() const { return MediaExperiment::transparent; }
  bool profileMedia() const { return false; }
  PresentationTarget presentation() const { return PresentationTarget::desktop; }

  // The name of the settings file the preferences use: with the
  // switches off, always the application's standard store, which is named
  // by the bundle identifier.
  std::optional<std::string> preferenceDefaults() const { return configuration_.bundleIdentifier; }

 private:
  AppConfiguration configuration_;
  std::filesystem::path catalog_;
  std::filesystem::path assets_;
  std::filesystem::path library_;
};

}  // namespace app_base

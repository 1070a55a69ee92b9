/*
 * Builds the launch options from the resource folder as a launch without arguments would, checks
 * that the seed they point to exists, and returns a one-line JSON summary of the configuration.
 * Each failure leaves as an exception, so a returned string means that all checks passed.
 */
#include "startup/resource_folder_verification.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "app-base/desktop_error.h"
#include "app-base/launch_options.h"
#include "startup/app_configuration_loader.h"

namespace startup::ResourceFolderVerification {
namespace {

// The overload with an error code does not throw: a path that cannot be examined counts as absent.
bool somethingAt(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

std::string run(const std::vector<std::string>& arguments,
                const platform::resources::ResourceFolder& resourceFolder) {
  // The program path and the switch itself make two, so repeating the switch gives three and is
  // refused.
  if (arguments.size() != 2) {
    throw app_base::DesktopError::invalid("--verify-bundle accepts no additional arguments");
  }
  const app_base::LaunchOptions options(loadAppConfiguration(resourceFolder), {},
                                        resourceFolder.resources(), std::nullopt);
  // Existence is all that is checked; a catalog holding just "{}" passes.
  if (!somethingAt(options.catalog()) || !somethingAt(options.assets())) {
    throw app_base::DesktopError::invalid("Offline seed missing from bundle");
  }

  const app_base::AppConfiguration& config = options.configuration();
  // An object keeps its keys in ascending order and dump() writes no white
  // space.
  const nlohmann::json summary = {
      {"authentication", app_base::rawValue(config.authentication)},
      {"buildNumber", config.buildNumber},
      {"bundleIdentifier", config.bundleIdentifier},
      {"channel", app_base::rawValue(config.channel)},
      {"diagnostics", config.diagnosticsEnabled},
      {"releaseStage", app_base::rawValue(config.releaseStage)},
      {"version", config.version},
  };
  return summary.dump();
}

}  // namespace startup::ResourceFolderVerification

/*
 * Turns the launch inputs into the paths the application works with. The constructor refuses
 * unknown arguments first, then a missing resource folder, and only then settles the data folder,
 * so a refused launch creates nothing on disk. The other paths are merely joined, without a look
 * at the disk.
 */
#include "app-base/launch_options.h"

#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app-base/desktop_error.h"

namespace app_base {
namespace {

namespace fs = std::filesystem;

// Empty text is refused, which rules out "-psn_0_" with nothing after its second underscore.
bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The user's data folder, created when missing.
fs::path userDataFolder() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (location.isEmpty()) {
    throw fs::filesystem_error("cannot find the user's data folder",
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const fs::path folder = location.toStdString();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw fs::filesystem_error("cannot create the user's data folder", folder, error);
  return folder;
}

}  // namespace

bool LaunchOptions::isProcessSerialNumber(std::string_view argument) {
  constexpr std::string_view prefix = "-psn_";
  if (!argument.starts_with(prefix)) return false;
  argument.remove_prefix(prefix.size());
  // Splits at the first underscore left: "-psn_0_123" gives "0" and "123", while "-psn_0_1_2"
  // fails because "1_2" is not all digits.
  const size_t separator = argument.find('_');
  return separator != std::string_view::npos && isDigits(argument.substr(0, separator)) &&
         isDigits(argument.substr(separator + 1));
}

LaunchOptions::LaunchOptions(AppConfiguration configuration,
                             const std::vector<std::string>& arguments,
                             std::optional<fs::path> resources,
                             std::optional<fs::path> applicationSupport)
    : configuration_(std::move(configuration)) {
  // An empty list passes, as a launch without arguments should.
  if (!std::all_of(arguments.begin(), arguments.end(),
                   [](const std::string& argument) { return isProcessSerialNumber(argument); })) {
    throw DesktopError::invalid("Unsupported launch arguments");
  }
  if (!resources) throw DesktopError::invalid("Missing app resources");
  const fs::path dataFolder = applicationSupport ? *applicationSupport : userDataFolder();
  catalog_ = *resources / "OfflineSeed" / "catalog.json";
  assets_ = *resources / "OfflineSeed" / "assets";
  // Reads the member, since the parameter has been moved from.
  library_ = dataFolder / configuration_.bundleIdentifier;
}

}  // namespace app_base

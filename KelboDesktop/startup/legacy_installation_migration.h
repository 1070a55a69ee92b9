// The one-time takeover of the earlier desktop application's data: its
// content library folder and two preference keys. Runs during service
// composition on the GUI thread, before anything opens the library folder
// or reads those keys; a refusal stops the launch with a message telling
// the user what to do, and the next launch tries again.
//
// The earlier application is named by `app.kelbo.companion` plus the
// channel's suffix: its preference suite, its folder beside ours in the
// user's data folder, and the name its running process owns on the
// session bus.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app-base/app_configuration.h"

namespace platform::settings {
class SettingsFile;
}

namespace app_base {
class LaunchOptions;
}

namespace startup {

class LegacyInstallationMigration {
 public:
  LegacyInstallationMigration() = delete;

  static constexpr std::array<std::string_view, 2> preferenceKeys{"account.mock.v1",
                                                                  "companion.preferences.v2"};
  static constexpr std::string_view doneFlag = "installation.brandMigration.v1";
  static constexpr std::string_view lockFileName = "library.lock";

  // Whether a process of the given bundle identifier runs.
  using RunningCheck = std::function<bool(const std::string& bundleIdentifier)>;

  static std::string legacyBundleIdentifier(app_base::AppConfiguration::Channel channel);

  // Whether a process owns the identifier's name on the session bus; false
  // without a bus.
  static bool ownsSessionBusName(const std::string& bundleIdentifier);

  // Decides whether a takeover is possible and performs it. Throws
  // DesktopError with the user's message, or the move's filesystem_error.
  static void run(const app_base::LaunchOptions& options,
                  const RunningCheck& legacyIsRunning = ownsSessionBusName);
  // The same, writing through `defaults`, the application's own store that
  // the caller keeps using (two live stores of one file would undo each
  // other's writes).
  static void run(const app_base::LaunchOptions& options,
                  platform::settings::SettingsFile& defaults,
                  const RunningCheck& legacyIsRunning = ownsSessionBusName);

  // The takeover itself, from `source` to `destination`.
  static void migrate(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const platform::settings::SettingsFile& oldDefaults,
                      platform::settings::SettingsFile& defaults, bool legacyIsRunning);
};

}  // namespace startup

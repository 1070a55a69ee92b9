/*
 * Moves the earlier application's library folder to the new location and copies its preferences,
 * once, guarded by a flag in the new settings store. The two run() overloads narrow down to
 * migrate(): the first opens the application's own store, the second derives the legacy names and
 * folder, and migrate() does the checks and the changes. The flag is written last, so an exception
 * from the running check, the lock or the rename leaves it unset and a later call starts over.
 */
#include "startup/legacy_installation_migration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>
#include <cerrno>
#include <system_error>

#include "app-base/desktop_error.h"
#include "app-base/launch_options.h"
#include "platform/settings/settings_file.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using platform::settings::SettingsFile;

constexpr std::string_view legacyBase = "app.kelbo.companion";
// The three messages ask the user to quit the earlier version first, to check the folder's
// permissions, and to quit the earlier version and retry because its library is in use.
constexpr std::string_view legacyRunning = "请先退出旧版 KELBO，再打开 KELBO。";
constexpr std::string_view lockUnavailable = "无法访问旧版资源库，请检查目录权限。";
constexpr std::string_view lockHeld = "旧版资源库仍在使用，请退出旧版后重试。";

// Only a real folder is a library: a symlink or a stray file there is left
// alone rather than moved into the place our library is read from.
bool isRealDirectory(const fs::path& path) {
  // symlink_status examines the link itself, not its target. A missing path or an error gives
  // another type than directory, so both answer false without throwing.
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Counts an entry of whatever kind, even a dangling symlink. This matters because POSIX rename
// would silently replace an empty folder at the destination.
bool anythingAt(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The legacy library's lock, held exclusively while the folder moves; a
// content library keeps it locked while open, so a held lock means the
// earlier application still uses it.
class LegacyLibraryLock {
 public:
  explicit LegacyLibraryLock(const fs::path& folder) {
    // O_CREAT covers a library that has no lock file yet, O_NOFOLLOW makes a symlink in its place
    // an error, and O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started
    // meanwhile.
    descriptor_ = ::open((folder / LegacyInstallationMigration::lockFileName).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ < 0) throw app_base::DesktopError::invalid(std::string(lockUnavailable));
    // LOCK_NB fails at once rather than blocking the launch. The descriptor is closed by hand
    // because a throwing constructor does not run the destructor.
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
      ::close(descriptor_);
      throw app_base::DesktopError::invalid(std::string(lockHeld));
    }
  }
  ~LegacyLibraryLock() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
  }
  // A copy would unlock and close the same descriptor a second time.
  LegacyLibraryLock(const LegacyLibraryLock&) = delete;
  LegacyLibraryLock& operator=(const LegacyLibraryLock&) = delete;

 private:
  int descriptor_ = -1;
};

void moveLibrary(const fs::path& source, const fs::path& destination) {
  // Must be a named object: a temporary would release the lock before the rename. The lock file
  // moves along with the folder, and the open descriptor stays valid.
  LegacyLibraryLock lock(source);
  fs::rename(source, destination);
}

// Copies a key the new store lacks. Data stays data; any other value is
// kept as its text, which is how the store's file holds it anyway.
void copyIfMissing(std::string_view key, const SettingsFile& from, SettingsFile& to) {
  // A value already in the new store wins, so repeating the copy after an interrupted takeover
  // changes nothing.
  if (to.contains(key)) return;
  if (auto bytes = from.data(key)) {
    to.setData(key, *bytes);
  } else if (auto text = from.text(key)) {
    to.setText(key, *text);
  }
}

}  // namespace

std::string LegacyInstallationMigration::legacyBundleIdentifier(
    app_base::AppConfiguration::Channel channel) {
  switch (channel) {
    case app_base::AppConfiguration::Channel::development:
      return std::string(legacyBase) + ".dev";
    case app_base::AppConfiguration::Channel::test:
      return std::string(legacyBase) + ".test";
    // Production has no suffix; the development channel, for example, gives
    // app.kelbo.companion.dev.
    case app_base::AppConfiguration::Channel::production:
      break;
  }
  return std::string(legacyBase);
}

bool LegacyInstallationMigration::ownsSessionBusName(const std::string& bundleIdentifier) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  return bus.interface()->isServiceRegistered(QString::fromStdString(bundleIdentifier)).value();
}

void LegacyInstallationMigration::run(const app_base::LaunchOptions& options,
                                      const RunningCheck& legacyIsRunning) {
  const auto ownName = options.preferenceDefaults();
  if (!ownName) return;
  SettingsFile defaults(SettingsFile::standardFile(*ownName));
  run(options, defaults, legacyIsRunning);
}

void LegacyInstallationMigration::run(const app_base::LaunchOptions& options,
                                      SettingsFile& defaults, const RunningCheck& legacyIsRunning) {
  // Diagnostic and UI test launches leave the user's data alone.
  if (options.diagnostic() || options.uiTest() || !options.preferenceDefaults()) return;
  const std::string legacy = legacyBundleIdentifier(options.configuration().channel);
  const SettingsFile oldDefaults(SettingsFile::standardFile(legacy));
  // With our library at share/app.kelbo.desktop, a production build looks for
  // share/app.kelbo.companion.
  const fs::path source = options.library().parent_path() / legacy;
  // The running check is evaluated here, before migrate() reads the flag, so it is called even
  // when the takeover is already done.
  migrate(source, options.library(), oldDefaults, defaults, legacyIsRunning(legacy));
}

void LegacyInstallationMigration::migrate(const fs::path& source, const fs::path& destination,
                                          const SettingsFile& oldDefaults, SettingsFile& defaults,
                                          bool legacyIsRunning) {
  if (defaults.boolean(doneFlag).value_or(false)) return;
  // Comes before the first change, so a refusal leaves both folders and both stores as they were.
  if (legacyIsRunning) throw app_base::DesktopError::invalid(std::string(legacyRunning));
  // Having nothing to move is not a failure: the preferences are still copied and the flag is
  // still set.
  if (isRealDirectory(source) && !anythingAt(destination)) moveLibrary(source, destination);
  for (std::string_view key : preferenceKeys) copyIfMissing(key, oldDefaults, defaults);
  defaults.setBoolean(doneFlag, true);
}

}  // namespace startup

#include "platform/update/self_contained_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/resources/property_list.h"
#include "platform/update/feed.h"

namespace platform::update {

namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kMaxManifestBytes = 1 << 20;

UpdateError unusable(const std::string& why) {
  return UpdateError::framework(kConfiguration, "Updates need a self-contained install: " + why);
}

UpdateError invalid(const std::string& why) {
  return UpdateError::framework(kValidation,
                                "The update is not an install of this program: " + why);
}

// Every entry of `folder` but the manifest, as manifest lines; symbolic
// links are listed, not followed.
std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> entries;
  for (auto walk = fs::recursive_directory_iterator(folder); walk != fs::end(walk); ++walk) {
    std::string name = fs::relative(walk->path(), folder).generic_string();
    if (name == kManifestName) continue;
    if (walk->is_directory() && !walk->is_symlink()) name += '/';
    entries.insert(std::move(name));
  }
  return entries;
}

// The manifest's entries; none when it is missing, too large or has no
// header line.
std::optional<std::set<std::string>> manifestOf(const fs::path& folder) {
  const fs::path file = folder / kManifestName;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error)) ||
      fs::file_size(file, error) > kMaxManifestBytes || error) {
    return std::nullopt;
  }
  std::ifstream stream(file);
  std::string line;
  if (!std::getline(stream, line) || line != kManifestHeader) return std::nullopt;
  std::set<std::string> entries;
  while (std::getline(stream, line)) {
    if (!line.empty()) entries.insert(line);
  }
  return entries;
}

// Why the folder's content and manifest differ; none when they agree.
std::optional<std::string> manifestMismatch(const fs::path& folder) {
  const auto listed = manifestOf(folder);
  if (!listed) return "no manifest in " + folder.string();
  const auto present = entriesOf(folder);
  for (const auto& entry : present) {
    if (!listed->contains(entry)) return "unlisted entry " + entry;
  }
  for (const auto& entry : *listed) {
    if (!present.contains(entry)) return "missing entry " + entry;
  }
  return std::nullopt;
}

bool ownedByUser(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

}  // namespace

std::optional<InstallLocation> InstallLocation::ofResources(const fs::path& resources) {
  std::error_code error;
  const fs::path canonical = fs::canonical(resources, error);
  if (error) return std::nullopt;
  return InstallLocation(canonical.parent_path().parent_path());
}

std::string InstallLocation::hiddenName(std::string_view suffix) const {
  return "." + root_.filename().string() + std::string(suffix);
}

fs::path InstallLocation::downloadTemplate() const {
  return parent() / hiddenName(".download-XXXXXX");
}
fs::path InstallLocation::unpackTemplate() const { return parent() / hiddenName(".unpack-XXXXXX"); }
fs::path InstallLocation::ready() const { return parent() / hiddenName(".ready"); }
fs::path InstallLocation::installer() const { return root_ / "libexec" / "kelbo-update-installer"; }
fs::path InstallLocation::program() const { return root_ / "bin" / "KelboDesktop"; }

std::optional<UpdateError> InstallLocation::checkUsable() const {
  try {
    if (auto mismatch = manifestMismatch(root_)) return unusable(*mismatch);
    if (!ownedByUser(root_)) return unusable(root_.string() + " belongs to another user");
    for (const auto& walk : fs::recursive_directory_iterator(root_)) {
      if (!ownedByUser(walk.path()))
        return unusable(walk.path().string() + " belongs to another user");
    }
    if (::access(parent().c_str(), W_OK) != 0)
      return unusable(parent().string() + " is not writable");
    return std::nullopt;
  } catch (const fs::filesystem_error& error) {
    return unusable(error.what());
  }
}

void InstallLocation::removeLeftovers(std::string_view runningBuild) const {
  std::error_code error;
  const std::string download = hiddenName(".download-");
  const std::string unpack = hiddenName(".unpack-");
  for (const auto& entry : fs::directory_iterator(parent(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(download) || name.starts_with(unpack)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
  const auto build = readyBuild();
  const bool newer = build && versionNumbers(*build) && versionNumbers(runningBuild) &&
                     compareVersions(*build, runningBuild) > 0;
  if (!newer) fs::remove_all(ready(), error);
}

std::optional<std::string> InstallLocation::readyBuild() const {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(ready(), error))) return std::nullopt;
  return platform::resources::PropertyList::read(ready() / "share" / "kelbo" / "Info.plist")
      .string("CFBundleVersion");
}

std::optional<UpdateError> checkInstallOf(const fs::path& folder, std::string_view identifier,
                                          std::string_view build) {
  try {
    if (auto mismatch = manifestMismatch(folder)) return invalid(*mismatch);
  } catch (const fs::filesystem_error& error) {
    return invalid(error.what());
  }
  const auto info =
      platform::resources::PropertyList::read(folder / "share" / "kelbo" / "Info.plist");
  if (info.string("CFBundleIdentifier") != identifier) return invalid("another bundle identifier");
  if (info.string("CFBundleVersion") != build) return invalid("another build");
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(folder / "bin" / "KelboDesktop", error))) {
    return invalid("no program");
  }
  return std::nullopt;
}

void writeManifest(const fs::path& folder) {
  std::ostringstream text;
  text << kManifestHeader << '\n';
  for (const auto& entry : entriesOf(folder)) text << entry << '\n';
  std::ofstream(folder / kManifestName, std::ios::trunc) << text.str();
}

}  // namespace platform::update

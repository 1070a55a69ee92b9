/*
 * Finds the resource folder from the program's path and reads its property list along with it.
 * main() and ofProgram() both end in withResources(), which sets both fields only for a directory
 * that exists.
 */
#include "platform/resources/resource_folder.h"

#include <system_error>

namespace platform::resources {

namespace fs = std::filesystem;

ResourceFolder ResourceFolder::main() {
  std::error_code error;
  // The kernel's link names the running program whatever the working directory or argv[0].
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return withResources(std::nullopt);
  return ofProgram(program);
}

ResourceFolder ResourceFolder::ofProgram(const fs::path& program) {
  // For /usr/bin/kelbo the two steps up give /usr, and the result is /usr/share/kelbo.
  return withResources(program.parent_path().parent_path() / "share" / "kelbo");
}

ResourceFolder ResourceFolder::withResources(std::optional<fs::path> resources) {
  ResourceFolder resourceFolder;
  std::error_code error;
  if (resources && fs::is_directory(*resources, error)) {
    resourceFolder.resources_ = std::move(resources);
    resourceFolder.info_ = PropertyList::read(*resourceFolder.resources_ / "Info.plist");
  }
  return resourceFolder;
}

std::optional<fs::path> ResourceFolder::resource(std::string_view name) const {
  if (!resources_) return std::nullopt;
  fs::path path = *resources_ / name;
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  return path;
}

std::optional<std::string> ResourceFolder::identifier() const {
  return info_.string("CFBundleIdentifier");
}

}  // namespace platform::resources

/*
 * Finds the program's resource folder and answers lookups in it. Where the running program's path
 * can't be read or the folder is no directory, the object stays without resources and resource()
 * returns nothing, rather than an error being raised.
 */
#include "startup/bundle.h"

#include <system_error>

namespace startup {

namespace fs = std::filesystem;

Bundle Bundle::main() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return withResources(std::nullopt);
  return ofProgram(program);
}

Bundle Bundle::ofProgram(const fs::path& program) {
  // Two levels up from the program: /opt/kelbo/bin/app gives /opt/kelbo/share/kelbo.
  return withResources(program.parent_path().parent_path() / "share" / "kelbo");
}

Bundle Bundle::withResources(std::optional<fs::path> resources) {
  Bundle bundle;
  std::error_code error;
  if (resources && fs::is_directory(*resources, error)) {
    bundle.resources_ = std::move(resources);
    bundle.info_ = PropertyList::read(*bundle.resources_ / "Info.plist");
  }
  return bundle;
}

std::optional<fs::path> Bundle::resource(std::string_view name) const {
  if (!resources_) return std::nullopt;
  fs::path path = *resources_ / name;
  std::error_code error;
  // A missing file and a failed check both give nothing.
  if (!fs::exists(path, error)) return std::nullopt;
  return path;
}

std::optional<std::string> Bundle::identifier() const { return info_.string("CFBundleIdentifier"); }

}  // namespace startup

// The program's resource folder, installed beside the program:
// <prefix>/share/kelbo for <prefix>/bin/<program> (which is also
// <build>/share/kelbo for the program in the build tree), and the property
// list "Info.plist" in it. The folder is found from the program's own path,
// never from the environment.
//
// A value record read once when it is made; any thread may make one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/resources/property_list.h"

namespace platform::resources {

class ResourceFolder {
 public:
  // The running program's resource folder.
  static ResourceFolder main();
  // The resource folder of the program at `program`.
  static ResourceFolder ofProgram(const std::filesystem::path& program);
  // The resource folder at `resources`; none stands for a program installed
  // without one.
  static ResourceFolder withResources(std::optional<std::filesystem::path> resources);

  // The folder's path; none when it does not exist.
  const std::optional<std::filesystem::path>& resources() const { return resources_; }
  // The path of the resource `name` when something, file or folder, is
  // there.
  std::optional<std::filesystem::path> resource(std::string_view name) const;

  // "CFBundleIdentifier" of the Info.plist, when it is a string.
  std::optional<std::string> identifier() const;
  // A value of the Info.plist, when it is a string.
  std::optional<std::string> infoString(std::string_view key) const { return info_.string(key); }

 private:
  std::optional<std::filesystem::path> resources_;
  PropertyList info_;
};

}  // namespace platform::resources

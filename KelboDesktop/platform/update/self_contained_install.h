// The self-contained install the updater replaces: a folder made by the
// project's install step (`cmake --install <build> --prefix <folder>`)
// holding bin/ with the program, lib/ with its libraries (found relative
// to the program), share/kelbo/ with the bundle, and the manifest
// kManifestName listing every other entry of the folder, one relative path
// a line after the header line, folders ending in "/".
//
// The updater works beside it, in its parent folder (the same file system,
// so renames are atomic): ".<name>.download-XXXXXX" for the archive,
// ".<name>.unpack-XXXXXX" while extracting, ".<name>.ready" for the
// verified next version waiting to be installed. Pure file-system code; any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/update/update_error.h"

namespace platform::update {

inline constexpr char kManifestName[] = ".kelbo-install-manifest";
inline constexpr char kManifestHeader[] = "kelbo-install-manifest 1";

class InstallLocation {
 public:
  // The install folder of the bundle whose resource folder is `resources`
  // (<folder>/share/kelbo); none when there is no resource folder.
  static std::optional<InstallLocation> ofResources(const std::filesystem::path& resources);
  explicit InstallLocation(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path parent() const { return root_.parent_path(); }
  // The staging names beside the install.
  std::filesystem::path downloadTemplate() const;
  std::filesystem::path unpackTemplate() const;
  std::filesystem::path ready() const;
  // The installer program of this install.
  std::filesystem::path installer() const;
  // The program the installer relaunches.
  std::filesystem::path program() const;

  // None when the install is self-contained and the user's: its manifest
  // lists exactly what it holds, the folder and every entry belong to the
  // user, and the parent folder is writable. Otherwise a kConfiguration
  // error saying why.
  std::optional<UpdateError> checkUsable() const;

  // Removes what an interrupted update left: downloads, unpacking folders,
  // and a ready folder whose build is not above `runningBuild`.
  void removeLeftovers(std::string_view runningBuild) const;

  // The build of the ready folder; none when there is none.
  std::optional<std::string> readyBuild() const;

 private:
  std::string hiddenName(std::string_view suffix) const;

  std::filesystem::path root_;
};

// None when `folder` is a self-contained install (its manifest lists
// exactly what it holds) of the bundle `identifier` at `build`; otherwise a
// kValidation error saying why.
std::optional<UpdateError> checkInstallOf(const std::filesystem::path& folder,
                                          std::string_view identifier, std::string_view build);

// Writes the manifest of `folder`, listing everything in it; for the
// install step and the tests that build installs.
void writeManifest(const std::filesystem::path& folder);

}  // namespace platform::update

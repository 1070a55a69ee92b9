// The installer: a small program the updater starts just before the
// application ends. It waits for the application's process to end, swaps
// the staged next version with the install folder in one atomic
// renameat2(RENAME_EXCHANGE), so the install path always holds a whole
// version, removes the old version (now at the staged path), and relaunches
// the program at the install path, detached and without arguments. When
// the swap cannot be made, the old version is relaunched unchanged. What a
// crash leaves behind (the old version at the staged path) is removed by
// the updater at the next start.
//
// A test may halt it before any step: with KELBO_UPDATE_INSTALLER_HALT set
// to a step's name, it prints "halted <step>" on standard output and waits
// for a signal. Single-threaded; run by installer_main.cpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::update {

struct InstallerRequest {
  pid_t pid = 0;
  std::filesystem::path install;
  std::filesystem::path staged;

  // From "--pid <n> --install <folder> --staged <folder>" (the arguments
  // without the program's name); none for anything else.
  static std::optional<InstallerRequest> parse(const std::vector<std::string>& arguments);
};

inline constexpr char kInstallerHaltVariable[] = "KELBO_UPDATE_INSTALLER_HALT";
// The steps, in order.
inline constexpr std::string_view kInstallerSteps[] = {"wait", "swap", "remove", "relaunch"};

// Runs the installation; the process's exit status: 0 when the new version
// was installed and relaunched, 1 when the old one was relaunched, 2 when
// nothing could be relaunched. Messages go to standard error.
int runInstaller(const InstallerRequest& request);

}  // namespace platform::update

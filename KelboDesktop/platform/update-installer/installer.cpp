/*
 * Replaces an installed version from outside the running program. InstallerRequest::parse checks
 * the argument list, and runInstaller then takes the steps in a straight line, with haltBefore
 * ahead of each. The exchange changes what the paths mean: request.staged holds the new version
 * before it and the old one after it, so the removal may only follow a successful swap.
 */
#include "platform/update-installer/installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

extern char** environ;

namespace platform::update {

namespace {

namespace fs = std::filesystem;

void haltBefore(std::string_view step) {
  const char* halt = std::getenv(kInstallerHaltVariable);
  if (halt == nullptr || step != halt) return;
  // std::endl flushes, so a reader at the other end of a pipe gets the line before the process
  // pauses.
  std::cout << "halted " << step << std::endl;
  while (true) ::pause();
}

void waitForExit(pid_t pid) {
  // A pidfd works for a process that is not a child, where waitpid would not. It becomes readable
  // when the process ends. If the process is already gone the call fails, and the kill loop below
  // ends at once.
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    pollfd watch{descriptor, POLLIN, 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(descriptor);
    return;
  }
  // Without pidfd (old kernels): ask until the process is gone.
  while (::kill(pid, 0) == 0 || errno == EPERM) ::usleep(20'000);
}

bool relaunch(const fs::path& install) {
  const std::string program = (install / "bin" / "KelboDesktop").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own detaches the program from the installer's session and terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    std::cerr << "kelbo-update-installer: cannot start " << program << ": " << std::strerror(error)
              << '\n';
  return error == 0;
}

std::optional<pid_t> parsePid(const std::string& text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be a number: "4x" stops at the "x" and is refused. Zero and negatives are
  // refused because kill() reads them as process groups.
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<InstallerRequest> InstallerRequest::parse(const std::vector<std::string>& arguments) {
  if (arguments.size() != 6 || arguments[0] != "--pid" || arguments[2] != "--install" ||
      arguments[4] != "--staged") {
    return std::nullopt;
  }
  const auto pid = parsePid(arguments[1]);
  if (!pid || arguments[3].empty() || arguments[5].empty()) return std::nullopt;
  return InstallerRequest{*pid, arguments[3], arguments[5]};
}

int runInstaller(const InstallerRequest& request) {
  haltBefore("wait");
  waitForExit(request.pid);
  haltBefore("swap");
  // The exchange needs both paths to exist on one file system; on failure neither has changed, so
  // the old version can still be started.
  if (::renameat2(AT_FDCWD, request.staged.c_str(), AT_FDCWD, request.install.c_str(),
                  RENAME_EXCHANGE) != 0) {
    std::cerr << "kelbo-update-installer: cannot swap " << request.staged << " and "
              << request.install << ": " << std::strerror(errno) << '\n';
    return relaunch(request.install) ? 1 : 2;
  }
  haltBefore("remove");
  std::error_code error;
  // An error here is dropped on purpose of order: the new version is already in place and must
  // still be started.
  fs::remove_all(request.staged, error);
  haltBefore("relaunch");
  return relaunch(request.install) ? 0 : 2;
}

}  // namespace platform::update

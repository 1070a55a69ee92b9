// kelbo-call: runs one request through a stateless call of the engine's
// shared library and prints the reply bytes, followed by a line feed.
//
//   kelbo-call foundation [file|-]     reads the request from the file, or
//                                      from standard input by default
//   kelbo-call desktop [file|-]        the same for the desktop reducer
//   kelbo-call companion [file|-]      the same for the companion planner
//   kelbo-call library ROOT            one library command, read from standard
//                                      input, on the library at ROOT
//
// Exit status: 0 when a reply came back (an error envelope included), 1
// when the call gave no result or the library could not be opened, 2 for a
// usage or input error.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "kelbo.h"

namespace {

struct Subcommand {
  std::string_view name;
  KelboBytes (*call)(const uint8_t* request, size_t len);
  std::string_view summary;
  // Set instead of `call` for a call on an open library: the operand is the
  // library root, and the request always comes from standard input.
  KelboBytes (*library_call)(KelboLibrary* library, const uint8_t* request, size_t len) = nullptr;
};

constexpr Subcommand kSubcommands[] = {
    {"foundation", kelbo_foundation_call, "one client foundation command"},
    {"desktop", kelbo_desktop_app_call, "one desktop reducer request"},
    {"companion", kelbo_companion_call, "one companion planner request"},
    {"library", nullptr, "one library command on the library at ROOT", kelbo_library_call},
};

int usage() {
  std::cerr << "usage: kelbo-call <subcommand> [file|-]\n"
               "       kelbo-call library ROOT\n";
  for (const Subcommand& s : kSubcommands) {
    std::cerr << "  " << s.name << "\t" << s.summary << "\n";
  }
  return 2;
}

const Subcommand* find(std::string_view name) {
  for (const Subcommand& s : kSubcommands) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd > STDERR_FILENO) ::close(fd);
  }
};

// Reads the whole request; on failure the system's reason in `why`.
bool read_all(std::string_view source, std::string& out, std::string& why) {
  const Descriptor in{source == "-" ? STDIN_FILENO
                                    : ::open(std::string(source).c_str(), O_RDONLY | O_CLOEXEC)};
  char buffer[65536];
  ssize_t got = 0;
  if (in.fd >= 0) {
    while ((got = ::read(in.fd, buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
  }
  if (in.fd >= 0 && got == 0) return true;
  why = std::strerror(errno);
  return false;
}

// What keeps the library at `root` from opening, as far as the volume and
// the folder tell; empty when they show nothing.
std::string why_library_refuses(const std::string& root) {
  struct stat status {};
  if (::stat(root.c_str(), &status) != 0) {
    if (errno != ENOENT) return std::strerror(errno);
  } else if (!S_ISDIR(status.st_mode)) {
    return "it is not a folder";
  }
  // The volume of the folder, or of the nearest folder above it that is there.
  std::string folder = root;
  struct statvfs volume {};
  while (::statvfs(folder.c_str(), &volume) != 0) {
    const auto slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    folder.resize(slash);
  }
  if ((volume.f_flag & ST_RDONLY) != 0) return "its volume is read-only";
  // A volume turned read-only by an error still says it is writable; a
  // small file written and removed tells.
  const std::string probe = folder + "/.kelbo-call-probe";
  const Descriptor written{::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  const bool wrote = written.fd >= 0 && ::write(written.fd, "probe", 5) == 5;
  const int error = errno;
  if (written.fd >= 0) ::unlink(probe.c_str());
  if (!wrote && error == EROFS) return "its volume is read-only";
  if (!wrote && (error == ENOSPC || error == EDQUOT)) return "its volume is full";
  if (!wrote && error != EEXIST) return std::strerror(error);
  const Descriptor lock{::open((root + "/library.lock").c_str(), O_RDONLY | O_CLOEXEC)};
  if (lock.fd >= 0 && ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return "another program has it open";
  }
  // The library keeps this much free after any download.
  constexpr unsigned long long kFloor = 1ULL << 30;
  const auto free = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
  if (free < kFloor) {
    return "its volume has " + std::to_string(free) + " bytes free, under the library's floor of " +
           std::to_string(kFloor);
  }
  return {};
}

// Writes the reply and hands it back; (NULL, 0) is no reply.
int print_reply(KelboBytes reply) {
  if (reply.ptr == nullptr) {
    std::cerr << "kelbo-call: no reply (empty input, input over the limit, or internal fault)\n";
    return 1;
  }
  std::fwrite(reply.ptr, 1, reply.len, stdout);
  std::fputc('\n', stdout);
  kelbo_bytes_free(reply.ptr, reply.len);
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// Opens the library at `root`, runs the request from standard input on it
// and closes the library again.
int run_on_library(const Subcommand& subcommand, std::string_view root) {
  std::string request, why;
  if (!read_all("-", request, why)) {
    std::cerr << "kelbo-call: cannot read the request: " << why << "\n";
    return 2;
  }
  KelboLibrary* library =
      kelbo_library_open(reinterpret_cast<const uint8_t*>(root.data()), root.size());
  if (library == nullptr) {
    why = why_library_refuses(std::string(root));
    std::cerr << "kelbo-call: cannot open the library at " << root << (why.empty() ? "" : ": ")
              << why << "\n";
    return 1;
  }
  const KelboBytes reply = subcommand.library_call(
      library, reinterpret_cast<const uint8_t*>(request.data()), request.size());
  kelbo_library_destroy(library);
  return print_reply(reply);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const Subcommand* subcommand = find(argv[1]);
  if (subcommand == nullptr) return usage();
  if (subcommand->library_call != nullptr) {
    if (argc != 3) return usage();
    return run_on_library(*subcommand, argv[2]);
  }
  const std::string_view source = argc == 3 ? argv[2] : "-";

  std::string request, why;
  if (!read_all(source, request, why)) {
    std::cerr << "kelbo-call: cannot read " << source << ": " << why << "\n";
    return 2;
  }
  return print_reply(
      subcommand->call(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
}

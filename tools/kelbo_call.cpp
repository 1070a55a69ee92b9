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
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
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

bool read_all(std::string_view source, std::string& out) {
  if (source == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream file{std::string(source), std::ios::binary};
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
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
  std::string request;
  if (!read_all("-", request)) {
    std::cerr << "kelbo-call: cannot read the request\n";
    return 2;
  }
  KelboLibrary* library =
      kelbo_library_open(reinterpret_cast<const uint8_t*>(root.data()), root.size());
  if (library == nullptr) {
    std::cerr << "kelbo-call: cannot open the library at " << root << "\n";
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

  std::string request;
  if (!read_all(source, request)) {
    std::cerr << "kelbo-call: cannot read " << source << "\n";
    return 2;
  }
  return print_reply(
      subcommand->call(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
}

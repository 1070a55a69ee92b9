// A program the application benchmarks start and watch from outside: its
// standard output read line by line, its CPU time and resident memory read
// from /proc, its end asked for with SIGTERM (the program's staged
// termination) and forced with SIGKILL after a grace period. Its standard
// error stays the benchmark's. The benchmark's main thread owns it; the
// destructor ends a program still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace app_bench {

using Variables = std::vector<std::pair<std::string, std::string>>;

class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
               const Variables& variables) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment(variables);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int failed =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + program);
    }
    output_ = fds[0];
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() {
    end(std::chrono::seconds(60));
    ::close(output_);
  }

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& passed() const { return passed_; }

  // The next line that starts with `prefix`, passing over the others (kept
  // in `passed()`); none when the program closed its output or `timeout`
  // passed first.
  std::optional<std::string> waitFor(const std::string& prefix,
                                     std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (auto line = takeLine()) {
        if (line->rfind(prefix, 0) == 0) return line;
        passed_.push_back(*line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // User and system time so far, in seconds.
  double cpuSeconds() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The fields after the command's parenthesis: state is the 3rd field,
    // utime the 14th and stime the 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
      if (index == 14) user = std::stoull(field);
      if (index == 15) {
        system = std::stoull(field);
        break;
      }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Resident memory now, in MiB.
  double residentMegabytes() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(file, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
  }

  // Proportional memory now (shared pages split among their users), in MiB.
  double proportionalMegabytes() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/smaps_rollup");
    for (std::string line; std::getline(file, line);) {
      if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024;
    }
    return 0;
  }

  // Asks for the end with SIGTERM and waits up to `grace` before SIGKILL;
  // the exit status, or -1 when the program had to be killed or was ended
  // already.
  int end(std::chrono::steady_clock::duration grace = std::chrono::seconds(60)) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      // Drains the output, so that a program writing on its way out never
      // blocks on a full pipe.
      readSome(20);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::vector<std::string> environment(const Variables& variables) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      bool replaced = false;
      for (const auto& [name, value] : variables) replaced |= text.rfind(name + "=", 0) == 0;
      if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
  }

  std::optional<std::string> takeLine() {
    const size_t end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }

  // Reads what arrives within `milliseconds`; false at the output's end.
  bool readSome(int milliseconds) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0) return true;
    char chunk[4096];
    const ssize_t count = ::read(output_, chunk, sizeof chunk);
    if (count <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(count));
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::vector<std::string> passed_;
};

}  // namespace app_bench

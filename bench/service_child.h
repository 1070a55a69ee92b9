// Local services run in a child process for the application benchmarks, so
// that their threads and memory stay out of the figures. The child starts
// the services, hands their addresses to the benchmark as lines of text and
// serves until it is sent SIGTERM or the benchmark ends; the benchmark owns
// the child and ends it with `stop`. Call before any thread is started.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "local_service.h"

struct ServiceChild {
  // What the child's start-up gives: the running services and the lines
  // the benchmark reads (no line may hold a newline).
  struct Started {
    std::vector<std::unique_ptr<local_service::Service>> services;
    std::vector<std::string> lines;
  };

  pid_t pid = -1;
  std::vector<std::string> lines;

  // Forks a child that runs `start`, then reads the child's lines.
  static ServiceChild start(const std::function<Started()>& start) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) serve(fds, start);
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fds[0]);
    ServiceChild child{pid, {}};
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) child.lines.push_back(line);
    return child;
  }

  void stop() const {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

 private:
  [[noreturn]] static void serve(const int fds[2], const std::function<Started()>& start) {
    ::close(fds[0]);
    // The services end with the benchmark, also when the benchmark fails.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) ::_exit(1);
    Started started = start();
    std::string ready;
    for (const std::string& line : started.lines) ready += line + "\n";
    if (::write(fds[1], ready.data(), ready.size()) != static_cast<ssize_t>(ready.size())) {
      ::_exit(1);
    }
    ::close(fds[1]);
    int received = 0;
    sigwait(&stopSignals, &received);
    for (auto& service : started.services) service->stop();
    ::_exit(0);
  }
};

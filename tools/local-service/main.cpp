// kelbo-local-service --world <dir> --state <dir> [--port N] [--script <file>]
//                     [--request-log <file>]
// Prints the origin and the CA's path as its first two lines, logs each
// request on standard error and stops on SIGTERM or SIGINT. The request log
// file gets one JSON object per request: method, path, status and the names
// of the request's headers. The script file's format is in script_file.h. A bad world or
// script ends it with exit code 2 and a message naming the file and the
// JSON path.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "local_service.h"
#include "script_file.h"

namespace {

constexpr int kUsageOrConfiguration = 2;

struct Arguments {
  local_service::Options options;
  std::optional<std::string> script;
  std::optional<std::string> requestLog;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "kelbo-local-service: " << problem << "\n"
            << "usage: kelbo-local-service --world <dir> --state <dir> [--port N] "
               "[--script <file>] [--request-log <file>]\n";
  std::exit(kUsageOrConfiguration);
}

uint16_t parsePort(const std::string& text) {
  size_t used = 0;
  unsigned long port = 0;
  try {
    port = std::stoul(text, &used);
  } catch (const std::exception&) {
    usage("--port needs a number from 0 to 65535");
  }
  if (used != text.size() || port > 65535) usage("--port needs a number from 0 to 65535");
  return static_cast<uint16_t>(port);
}

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  bool world = false;
  bool state = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) usage(name + " needs a value");
    std::string value = argv[++i];
    if (name == "--world") {
      arguments.options.world = value;
      world = true;
    } else if (name == "--state") {
      arguments.options.state = value;
      state = true;
    } else if (name == "--port") {
      arguments.options.port = parsePort(value);
    } else if (name == "--script") {
      arguments.script = value;
    } else if (name == "--request-log") {
      arguments.requestLog = value;
    } else {
      usage("unknown argument " + name);
    }
  }
  if (!world || !state) usage("--world and --state are required");
  return arguments;
}

// One JSON line per request: method, path, status and the header names.
// Header values and bodies stay out: they carry tokens.
std::function<void(const local_service::LoggedRequest&)> requestLogWriter(const std::string& path) {
  auto file = std::make_shared<std::ofstream>(path, std::ios::app);
  if (!*file) {
    std::cerr << path << ": cannot be written\n";
    std::exit(kUsageOrConfiguration);
  }
  auto mutex = std::make_shared<std::mutex>();
  return [file, mutex](const local_service::LoggedRequest& request) {
    auto names = nlohmann::json::array();
    for (const auto& [name, value] : request.headers) names.push_back(name);
    nlohmann::json line = {{"method", request.method},
                           {"path", request.path},
                           {"status", request.status},
                           {"headers", names}};
    std::lock_guard lock(*mutex);
    *file << line.dump() << std::endl;
  };
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = parse(argc, argv);
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (arguments.requestLog) arguments.options.onRequest = requestLogWriter(*arguments.requestLog);
  std::unique_ptr<local_service::Service> service;
  try {
    std::vector<local_service::ScriptedStep> steps;
    if (arguments.script) steps = local_service::loadScript(*arguments.script);
    service = local_service::Service::start(arguments.options);
    for (auto& scripted : steps) service->script(scripted.path, std::move(scripted.step));
  } catch (const local_service::ConfigurationError& error) {
    std::cerr << "kelbo-local-service: " << error.what() << "\n";
    return kUsageOrConfiguration;
  } catch (const std::exception& error) {
    std::cerr << "kelbo-local-service: " << error.what() << "\n";
    return 1;
  }
  std::cout << service->origin() << "\n" << service->caPath().string() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  service->stop();
  return 0;
}

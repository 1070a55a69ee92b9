// The local service on its default world for the benchmarks that start the
// program as a process: it runs in the benchmark's process (the program's
// figures are read from the program's own process), its log dropped, its
// state in a temporary folder beside the world account's credentials as
// the program's vault keeps them after a sign-in on this device (one local
// session for the whole benchmark, so that every start of the program is
// the same signed-in user's next launch). Made on the benchmark's main
// thread before any program starts.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home_folders.h"
#include "build_paths.h"
#include "local_service.h"

namespace app_bench {

class ProgramService {
 public:
  ProgramService() {
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = folder_.root() / "service";
    options.logLine = [](const std::string&) {};
    service_ = local_service::Service::start(std::move(options));
    // The world account of the default world.
    auto record = nlohmann::json::parse(service_->mintSession(1001).credentialsJson);
    std::ifstream uuid("/proc/sys/kernel/random/uuid");
    std::string session;
    std::getline(uuid, session);
    record["local_session_id"] = session;
    std::ofstream(credentials()) << record.dump();
  }

  local_service::Service& service() { return *service_; }
  std::filesystem::path credentials() const { return folder_.root() / "credentials.json"; }

  // The program's arguments that point it at the service, signed in.
  std::vector<std::string> programArguments() const {
    return {"--origin",    service_->origin(), "--authority",   service_->caPath().string(),
            "--resources", KELBO_RESOURCE_DIR, "--credentials", credentials().string()};
  }

 private:
  HomeFolders folder_;
  std::unique_ptr<local_service::Service> service_;
};

}  // namespace app_bench

// A test fixture base over the in-process local HTTPS service: one service
// per test suite, started before its first test on the default world with
// its log dropped, stopped after its last test. Every test starts with no
// scripted answers, and with every connection of the tests before it
// closed. The suite's temporary folder holds the service's state
// (in "service") and is free for the tests' other files. `Threads` sets the
// service's request threads for suites that hold many requests at once (0
// keeps the service's own count). The suite owns the service; tests reach it
// through `service_` from the test program's main thread.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "build_paths.h"
#include "local_service.h"

namespace testing_support {

template <std::size_t Threads = 0>
class LocalServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = suiteFolder() / "service";
    options.logLine = [](const std::string&) {};
    if constexpr (Threads != 0) options.threads = Threads;
    service_ = local_service::Service::start(std::move(options)).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    delete folder_;
    service_ = nullptr;
    folder_ = nullptr;
  }
  // A request an earlier test's client sent just before it went would
  // otherwise be answered during this test, counted in its figures or
  // taking its scripted answers. One held past the wait (a gate never
  // released) is left running, as before.
  void SetUp() override {
    service_->waitUntilNoConnections(std::chrono::seconds(5));
    service_->clearScript();
  }

  static std::filesystem::path suiteFolder() {
    return std::filesystem::path(folder_->path().toStdString());
  }

  // How many requests of `path` the service has received so far.
  static size_t requestsTo(const std::string& path) {
    const auto requests = service_->requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const auto& request) { return request.path == path; }));
  }

  static inline local_service::Service* service_ = nullptr;

 private:
  static inline QTemporaryDir* folder_ = nullptr;
};

}  // namespace testing_support

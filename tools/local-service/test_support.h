// Helpers of the service's tests: temporary folders, a service on the
// default world, and cpp-httplib clients that trust its CA explicitly.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>

#include "local_service.h"

namespace local_service::testing {

// A fresh folder removed with everything in it at the end of the scope.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path defaultWorld();

// A client of 127.0.0.1:<port> (or `host`) verifying the leaf against `ca`.
std::unique_ptr<httplib::SSLClient> makeClient(uint16_t port, const std::filesystem::path& ca,
                                               const std::string& host = "127.0.0.1");

// The seven headers every API request carries, with valid values.
httplib::Headers apiHeaders();
httplib::Headers bearerHeaders(const std::string& accessToken);

// A service on the default world with its state in a temporary folder.
struct ServiceFixture {
  explicit ServiceFixture(Options options = {});
  TemporaryFolder state;
  std::unique_ptr<Service> service;
  std::unique_ptr<httplib::SSLClient> client;

  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = apiHeaders());
};

}  // namespace local_service::testing

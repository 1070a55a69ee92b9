// Helpers of the service's tests: temporary folders, a service on the
// default world, and cpp-httplib clients that trust its CA explicitly.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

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

// The code verifier and challenge of RFC 7636's appendix B.
inline const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Writes `text` as the whole of `file`.
void write(const std::filesystem::path& file, const std::string& text);

// A client of 127.0.0.1:<port> (or `host`) verifying the leaf against `ca`.
std::unique_ptr<httplib::SSLClient> makeClient(uint16_t port, const std::filesystem::path& ca,
                                               const std::string& host = "127.0.0.1");

// The seven headers every API request carries, with valid values.
httplib::Headers apiHeaders();
httplib::Headers bearerHeaders(const std::string& accessToken);

// A service on the default world with its state in a temporary folder.
struct ServiceFixture {
  explicit ServiceFixture(Options options = {});
  // Stops the service and starts it again with the same options on the
  // same state folder, as a second run of the program would.
  void restart();

  TemporaryFolder state;
  Options options;
  std::unique_ptr<Service> service;
  std::unique_ptr<httplib::SSLClient> client;

  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = apiHeaders());
};

// A service fixture and a session of `account`, whose token signs each call.
struct SignedFixture {
  explicit SignedFixture(Options options = {}, int64_t account = 1001);
  // The reply's status (0 without a reply) and its envelope.
  std::pair<int, nlohmann::json> call(const std::string& path, const nlohmann::json& body);

  ServiceFixture fixture;
  std::string token;
};

}  // namespace local_service::testing

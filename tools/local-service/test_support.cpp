/*
 * Sets up a running service in a temporary folder and sends it requests over TLS, so that tests
 * can exercise it as a client would. ServiceFixture fills in its options, starts the service and
 * builds a client from the port and CA path the service reports. SignedFixture adds a minted
 * session on top, and its calls travel through the inner fixture's post with a bearer header.
 */
#include "test_support.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include "build_paths.h"

namespace local_service::testing {

TemporaryFolder::TemporaryFolder() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "local-service-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path defaultWorld() { return KELBO_LOCAL_SERVICE_WORLD; }

std::unique_ptr<httplib::SSLClient> makeClient(uint16_t port, const std::filesystem::path& ca,
                                               const std::string& host) {
  auto client = std::make_unique<httplib::SSLClient>(host, port);
  client->set_ca_cert_path(ca.c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

httplib::Headers apiHeaders() {
  return {{"Accept", "application/json"},
          {"Content-Type", "application/json"},
          {"x-app-version", "1.4.0"},
          {"x-device-id", "DEVICE-1"},
          {"x-locale", "zh-cn"},
          {"x-platform", "macos"},
          {"x-zone-id", "America/Sao_Paulo"}};
}

httplib::Headers bearerHeaders(const std::string& accessToken) {
  auto headers = apiHeaders();
  headers.emplace("Authorization", "Bearer " + accessToken);
  return headers;
}

ServiceFixture::ServiceFixture(Options given) : options(std::move(given)) {
  if (options.world.empty()) options.world = defaultWorld();
  // Any state folder the caller passed is replaced, so the state goes away with the fixture's
  // temporary folder.
  options.state = state.path() / "state";
  if (!options.logLine) options.logLine = [](const std::string&) {};
  restart();
}

void ServiceFixture::restart() {
  // The old service is destroyed before the new one starts; assigning directly would run both on
  // the same state folder for a moment.
  client.reset();
  service.reset();
  service = Service::start(options);
  // Port and CA path are read again from the new service, as the old client's values may no longer
  // hold.
  client = makeClient(service->port(), service->caPath());
}

httplib::Result ServiceFixture::post(const std::string& path, const std::string& body,
                                     const httplib::Headers& headers) {
  // Content-Type comes from the headers; cpp-httplib must not add another.
  return client->Post(path, headers, body, std::string());
}

SignedFixture::SignedFixture(Options options, int64_t account) : fixture(std::move(options)) {
  token = fixture.service->mintSession(account).accessToken;
}

std::pair<int, nlohmann::json> SignedFixture::call(const std::string& path,
                                                   const nlohmann::json& body) {
  auto result = fixture.post(path, body.dump(), bearerHeaders(token));
  // Without a reply there is no body to parse, so status 0 comes with a null envelope; a reply
  // that isn't JSON throws.
  if (!result) return {0, nlohmann::json()};
  return {result->status, nlohmann::json::parse(result->body)};
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace local_service::testing

// The REST client against the local HTTPS service on loopback, each figure
// beside a baseline measured in the same run:
// - the time of one request through the client against the transport alone
//   sending the same bytes (target: at most 0.5 ms more per request);
// - 16 requests in flight through the client against cpp-httplib's client
//   on 16 threads (target: at least 1,000 requests per second);
// - a reply of 2 MiB classified and decoded against nlohmann parsing the
//   body (target: at most 30 ms);
// - the peak memory of 16 loads of 2 MiB against their 32 MiB of bodies.
//
// The service runs in a child process, so that its memory stays out of the
// last figure; every reply is scripted before the measurements start.
#include <httplib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "account/api_client.h"
#include "account/https_transport.h"
#include "build_paths.h"
#include "engine-bridge-core/api_error.h"
#include "figure.h"
#include "local_service.h"
#include "median_time.h"
#include "quiet_service.h"
#include "service_child.h"
#include "testing/event_loop.h"

namespace {

using account::APIClient;
using account::APIEndpoint;
using account::HTTPRequest;
using account::HTTPResponse;
using platform::json::Json;
using Clock = std::chrono::steady_clock;

constexpr int kSequential = 1000;
constexpr int kConcurrent = 4000;
constexpr int kInFlight = 16;
constexpr const char* kSmall = "/bench/small";
constexpr const char* kLarge = "/bench/large";

// A successful reply of pet records just under 2 MiB.
std::string largeReply() {
  std::string body = R"({"code":0,"message":"ok","data":{"pets":[)";
  for (int i = 0;; ++i) {
    const std::string pet = (i ? "," : "") + std::string(R"({"character_id":)") +
                            std::to_string(100000 + i) + R"(,"name":"Mochi )" + std::to_string(i) +
                            R"(","avatar_url":"https://cdn.example.test/avatars/)" +
                            std::to_string(i) + R"(.png","mood_value":72,"can_select":true})";
    if (body.size() + pet.size() + 16 > APIClient::kMaxResponseBody) break;
    body += pet;
  }
  return body + "]}}";
}

struct ServiceProcess {
  ServiceChild child;
  std::string origin;
  std::string ca;
};

// Starts the service in a child with every reply scripted; the child lives
// until it is stopped or the benchmark ends.
ServiceProcess startService(const std::filesystem::path& state) {
  ServiceChild child = ServiceChild::start([&] {
    auto service = startQuietService(KELBO_LOCAL_SERVICE_WORLD, state, 24);
    const int small = 2 * kSequential + 2 * kConcurrent + 200;
    for (int i = 0; i < small; ++i) service->script(kSmall, local_service::Step::success("1"));
    const std::string large = largeReply();
    for (int i = 0; i < kInFlight + 1; ++i) {
      service->script(kLarge, local_service::Step::reply(200, large));
    }
    ServiceChild::Started started;
    started.lines = {service->origin(), service->caPath().string()};
    started.services.push_back(std::move(service));
    return started;
  });
  if (child.lines.size() != 2) std::abort();
  const std::string origin = child.lines[0];
  const std::string ca = child.lines[1];
  return {std::move(child), origin, ca};
}

class FixedCredentials final : public account::ClientCredentials {
 public:
  QCoro::Task<Snapshot> snapshot() override { co_return Snapshot{1, 1, "bench-token", {}}; }
  QCoro::Task<bool> matches(uint64_t generation) override { co_return generation == 1; }
  QCoro::Task<void> refresh(Snapshot) override { co_return; }
  QCoro::Task<std::optional<Invalidation>> expire(uint64_t, uint64_t) override {
    co_return std::nullopt;
  }
};

// Answers every exchange at once with one reply held in memory, so that
// only the client's own work is timed.
class MemoryTransport final : public account::HTTPTransport {
 public:
  explicit MemoryTransport(QByteArray body) : body_(std::move(body)) {}
  QCoro::Task<HTTPResponse> execute(HTTPRequest, platform::async::CancellationToken) override {
    co_return HTTPResponse{200, body_};
  }
  void close() override {}

 private:
  QByteArray body_;
};

account::ClientContext context() {
  return account::ClientContext("production", "macos", "en", "Europe/Berlin", "2.4.0", "2040",
                                "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F",
                                "B7E1C9D0-2A3F-4E5D-8C7B-6A5F4E3D2C1B", "authenticated", "1001");
}

APIClient makeClient(const std::string& origin, account::HTTPTransport& transport,
                     account::ClientCredentials& credentials) {
  return APIClient(
      origin, transport, credentials,
      []() -> QCoro::Task<account::ClientContext> { co_return context(); },
      [](const account::HTTPRequestResult&, const account::ClientContext&) {});
}

APIEndpoint<Json> endpoint(const char* path) {
  return APIEndpoint<Json>(account::Method::post, path, path, std::string("{}"));
}

// The request the client builds, for the transport alone.
HTTPRequest rawRequest(const std::string& origin) {
  HTTPRequest request;
  request.url = QUrl(QString::fromStdString(origin + kSmall));
  request.method = "POST";
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"x-app-version", "2.4.0"},
                     {"x-device-id", "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F"},
                     {"x-locale", "en"},
                     {"x-platform", "macos"},
                     {"x-zone-id", "Europe/Berlin"},
                     {"Authorization", "Bearer bench-token"}};
  request.body = QByteArray("{}");
  return request;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `count` requests, `inFlight` at a time, each started when one ends.
void runConcurrently(APIClient& client, const char* path, int count, int inFlight) {
  int started = 0;
  int finished = 0;
  std::function<void()> next = [&] {
    if (started == count) return;
    ++started;
    [](APIClient& client, const char* path, int& finished,
       std::function<void()>& next) -> QCoro::Task<void> {
      try {
        auto request = client.send(endpoint(path));
        co_await std::move(request);
      } catch (const engine_bridge::APIError& error) {
        std::fprintf(stderr, "request failed: %s\n", error.what());
      }
      ++finished;
      next();
    }(client, path, finished, next);
  };
  for (int i = 0; i < inFlight; ++i) next();
  if (!testing_support::runUntil([&] { return finished == count; }, std::chrono::minutes(5))) {
    std::fprintf(stderr, "only %d of %d requests finished\n", finished, count);
    std::abort();
  }
}

void httplibConcurrently(const ServiceProcess& service, int count, int threads) {
  const std::string hostPort = service.origin.substr(std::string("https://").size());
  const std::string host = hostPort.substr(0, hostPort.find(':'));
  const int port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  std::atomic<int> remaining = count;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      httplib::SSLClient client(host, port);
      client.set_ca_cert_path(service.ca.c_str());
      client.enable_server_certificate_verification(true);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const httplib::Headers headers = {{"Accept", "application/json"},
                                        {"x-app-version", "2.4.0"},
                                        {"x-device-id", "5F0C6A1E"},
                                        {"x-locale", "en"},
                                        {"x-platform", "macos"},
                                        {"x-zone-id", "Europe/Berlin"},
                                        {"Authorization", "Bearer bench-token"}};
      while (remaining.fetch_sub(1) > 0) {
        const auto result = client.Post(kSmall, headers, "{}", "application/json");
        if (!result || result->status != 200) std::abort();
      }
    });
  }
  for (auto& worker : workers) worker.join();
}

// The process's resident set, and its peak since the last reset, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace

int main(int argc, char** argv) {
  const auto state =
      std::filesystem::temp_directory_path() / ("rest-client-bench-" + std::to_string(::getpid()));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const ServiceProcess service = startService(state);
  QCoreApplication app(argc, argv);

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(service.ca)));
  account::URLSessionTransport transport(tls);
  FixedCredentials credentials;
  APIClient client = makeClient(service.origin, transport, credentials);
  const HTTPRequest raw = rawRequest(service.origin);

  // Warm the connections, the engine and the pool.
  for (int i = 0; i < 50; ++i) testing_support::finish(client.send(endpoint(kSmall)));

  double transportSeconds = 0;
  double clientSeconds = 0;
  for (int round = 0; round < 4; ++round) {
    transportSeconds += secondsOf([&] {
      for (int i = 0; i < kSequential / 4; ++i) {
        testing_support::finish(transport.execute(raw, {}));
      }
    });
    clientSeconds += secondsOf([&] {
      for (int i = 0; i < kSequential / 4; ++i) {
        testing_support::finish(client.send(endpoint(kSmall)));
      }
    });
  }
  const double clientUs = clientSeconds / kSequential * 1e6;
  const double transportUs = transportSeconds / kSequential * 1e6;
  std::printf(
      "one request: client %.1f us, transport alone %.1f us, overhead %.1f us "
      "(target <= 500 us)\n",
      clientUs, transportUs, clientUs - transportUs);
  print_figure("rest client request", clientUs, "transport alone", transportUs, "us");

  const double inFlightSeconds =
      secondsOf([&] { runConcurrently(client, kSmall, kConcurrent, kInFlight); });
  const double httplibSeconds =
      secondsOf([&] { httplibConcurrently(service, kConcurrent, kInFlight); });
  std::printf(
      "16 in flight: client %.0f requests/s, cpp-httplib %.0f requests/s "
      "(target >= 1000)\n",
      kConcurrent / inFlightSeconds, kConcurrent / httplibSeconds);
  print_figure("rest client 16 in flight", inFlightSeconds / kConcurrent * 1e6,
               "cpp-httplib 16 threads", httplibSeconds / kConcurrent * 1e6, "us");

  MemoryTransport instant(QByteArray(R"({"code":0,"data":1})"));
  APIClient alone = makeClient(service.origin, instant, credentials);
  const double aloneSeconds = secondsOf([&] {
    for (int i = 0; i < kSequential; ++i) testing_support::finish(alone.send(endpoint(kSmall)));
  });
  std::printf("one request over an in-memory transport: %.1f us\n",
              aloneSeconds / kSequential * 1e6);

  const std::string large = largeReply();
  MemoryTransport memory(QByteArray::fromStdString(large));
  APIClient local = makeClient(service.origin, memory, credentials);
  const double classifyMs =
      medianMilliseconds(21, [&] { testing_support::finish(local.send(endpoint(kLarge))); });
  const double parseMs = medianMilliseconds(21, [&] {
    if (Json::parse(large).empty()) std::abort();
  });
  std::printf(
      "2 MiB reply (%zu bytes): classified and decoded %.2f ms, nlohmann parse %.2f ms "
      "(target <= 30 ms)\n",
      large.size(), classifyMs, parseMs);
  print_figure("rest client 2 MiB reply", classifyMs, "nlohmann parse", parseMs, "ms");

  // Qt reads a large reply from this service slowly (seconds per 2 MiB),
  // and loads queued behind Qt's 6 connections per host count as idle, so
  // this figure, which is about memory, gets generous time-outs.
  account::URLSessionTransport patient(tls, account::URLSessionTransport::kMaxResponseLimit,
                                       std::chrono::minutes(2), std::chrono::minutes(4));
  APIClient loads = makeClient(service.origin, patient, credentials);
  const bool peakReset = resetPeak();
  const long before = statusKiB("VmRSS:");
  const double loadSeconds =
      secondsOf([&] { runConcurrently(loads, kLarge, kInFlight, kInFlight); });
  const long peak = statusKiB("VmHWM:");
  const double growthMiB = (peak - before) / 1024.0;
  std::printf(
      "16 loads of 2 MiB in %.1f s: peak memory %.1f MiB above the %.1f MiB before%s "
      "(bodies alone: 32 MiB)\n",
      loadSeconds, growthMiB, before / 1024.0,
      peakReset ? "" : " (peak not reset: figure too high)");
  print_figure("rest client 16 x 2 MiB peak", growthMiB, "16 bodies of 2 MiB", 32.0, "MiB");

  client.close();
  loads.close();
  service.child.stop();
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  return 0;
}

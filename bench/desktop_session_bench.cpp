// The desktop session's costs on the GUI thread, each beside a baseline
// measured in the same run:
// - one reducer dispatch (the engine call, decoding the snapshot, saving the
//   state with fsync) on a 20-pet and a 1,000-pet state, against the bare
//   engine call on the same request plus one write and fsync of the same
//   bytes (target: within 3x); the 1,000-pet figure also against one frame
//   at 24 fps, since the GUI thread stalls for it;
// - a refresh of 1,000 pets (ten pages, decoded, handed to the reducer and
//   saved) against the same ten requests through the REST client alone
//   (target: within 2x).
//
// The local service runs in a child process on two scale worlds (20 and
// 1,000 pets); the child mints the sessions before the measurements start.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/api_client.h"
#include "account/https_transport.h"
#include "engine-bridge-core/engine_api.h"
#include "figure.h"
#include "local_service.h"
#include "median_time.h"
#include "quiet_service.h"
#include "scale_world.h"
#include "service_child.h"
#include "session/desktop_app_session.h"
#include "testing/default_world_identities.h"
#include "testing/event_loop.h"

namespace {

namespace fs = std::filesystem;
using account::APIClient;
using account::APIEndpoint;
using platform::json::Json;
using session::DesktopAppSession;
using Clock = std::chrono::steady_clock;

constexpr int kDispatchRuns = 40;
constexpr int kRefreshRuns = 5;
constexpr double kFrameMs = 1000.0 / 24;
constexpr const char* kPets = "/api/v1/desktop/pets/list";

struct World {
  std::string origin;
  std::string ca;
  std::string token;
};

// Starts one service per world in a child; it lives until it is stopped or
// the benchmark ends.
ServiceChild startServices(const std::vector<fs::path>& worlds, const fs::path& state,
                           std::vector<World>* started) {
  ServiceChild child = ServiceChild::start([&] {
    ServiceChild::Started running;
    for (size_t i = 0; i < worlds.size(); ++i) {
      auto service = startQuietService(worlds[i], state / std::to_string(i));
      running.lines.push_back(service->origin());
      running.lines.push_back(service->caPath().string());
      running.lines.push_back(service->mintSession(local_service::kScaleAccount).accessToken);
      running.services.push_back(std::move(service));
    }
    return running;
  });
  for (size_t i = 0; i + 2 < child.lines.size(); i += 3) {
    started->push_back(World{child.lines[i], child.lines[i + 1], child.lines[i + 2]});
  }
  if (started->size() != worlds.size()) std::abort();
  return child;
}

class FixedCredentials final : public account::ClientCredentials {
 public:
  explicit FixedCredentials(std::string token) : token_(std::move(token)) {}
  QCoro::Task<Snapshot> snapshot() override { co_return Snapshot{1, 1, token_, {}}; }
  QCoro::Task<bool> matches(uint64_t generation) override { co_return generation == 1; }
  QCoro::Task<void> refresh(Snapshot) override { co_return; }
  QCoro::Task<std::optional<Invalidation>> expire(uint64_t, uint64_t) override {
    co_return std::nullopt;
  }

 private:
  std::string token_;
};

class SteadyConnectivity final : public preparation::ConnectivityObserver {
 public:
  void start() override {}
  void stop() override {}
};

account::ClientContext context() {
  return account::ClientContext("production", "macos", "en", "Europe/Berlin", "2.4.0", "2040",
                                "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F",
                                "B7E1C9D0-2A3F-4E5D-8C7B-6A5F4E3D2C1B", "authenticated", "1001");
}

// One client, store and session on one world, signed in and loaded.
struct Desk {
  Desk(const World& world, const fs::path& library)
      : credentials(world.token),
        transport([&] {
          QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
          tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(world.ca)));
          return tls;
        }()),
        client(
            world.origin, transport, credentials,
            []() -> QCoro::Task<account::ClientContext> { co_return context(); },
            [](const account::HTTPRequestResult&, const account::ClientContext&) {}),
        store(library),
        session(engine, client, store, connectivity, testing_support::defaultWorldIdentities(),
                false) {
    account::LocalAccount account;
    account.id = std::to_string(local_service::kScaleAccount);
    account.sessionKey = "BENCH-SESSION";
    session.begin(account);
    if (!testing_support::runUntil([&] { return !session.loading(); }) || session.failed()) {
      std::abort();
    }
  }
  ~Desk() { client.close(); }

  FixedCredentials credentials;
  account::URLSessionTransport transport;
  APIClient client;
  session::FileDesktopStateStore store;
  engine_bridge::CoreDesktopApplicationEngine engine;
  SteadyConnectivity connectivity;
  DesktopAppSession session;
};

content::RemoteCompanionState values(int64_t mood) {
  content::RemoteCompanionState state;
  state.character_id = 1;
  state.mood_value = mood;
  state.health_value = 90;
  state.mood_description = "Cheerful";
  state.health_description = "Healthy";
  return state;
}

// The engine call alone on the request the session makes, then one write
// and fsync of the state's bytes.
void bareDispatch(const std::string& state, uint64_t generation, int64_t mood,
                  const fs::path& file) {
  const std::string request =
      R"({"event":{"character_id":1,"health":90,"health_description":"Healthy","kind":"companion_values","mood":)" +
      std::to_string(mood) + R"(,"mood_description":"Cheerful"},"generation":)" +
      std::to_string(generation) + R"(,"state":)" + state + "}";
  const auto& engine = engine_bridge::realEngine();
  const KelboBytes reply =
      engine.desktopAppCall(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  if (reply.ptr == nullptr || reply.len == 0) std::abort();
  engine.bytesFree(reply.ptr, reply.len);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, state.data(), state.size()) != static_cast<ssize_t>(state.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0) {
    std::abort();
  }
}

void compareDispatch(const char* name, Desk& desk, const fs::path& scratch) {
  int64_t mood = 0;
  const double dispatchMs = medianMilliseconds(
      kDispatchRuns, [&] { desk.session.companionValues(values(++mood % 100)); });
  const std::string state = *desk.session.state();
  const uint64_t generation = desk.session.snapshot()->generation;
  const double bareMs = medianMilliseconds(
      kDispatchRuns, [&] { bareDispatch(state, generation, ++mood % 100, scratch); });
  std::printf(
      "%-28s %8.2f ms   engine call + write + fsync %8.2f ms   ratio %.2f (target <= 3)"
      "   state %zu bytes\n",
      name, dispatchMs, bareMs, dispatchMs / bareMs, state.size());
  print_figure(name, dispatchMs, "engine call + write + fsync", bareMs, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      fs::temp_directory_path() / ("desktop-bench-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  local_service::writeScaleWorld(folder / "world-20", 20);
  local_service::writeScaleWorld(folder / "world-1000", 1000);
  std::vector<World> worlds;
  const ServiceChild child =
      startServices({folder / "world-20", folder / "world-1000"}, folder / "service", &worlds);

  {
    QCoreApplication app(argc, argv);
    Desk small(worlds[0], folder / "library-20");
    Desk large(worlds[1], folder / "library-1000");

    compareDispatch("dispatch, 20 pets", small, folder / "scratch");
    compareDispatch("dispatch, 1000 pets", large, folder / "scratch");
    int64_t mood = 0;
    const double largeMs = medianMilliseconds(
        kDispatchRuns, [&] { large.session.companionValues(values(++mood % 100)); });
    std::printf("%-28s %8.2f ms   one frame at 24 fps %8.2f ms   ratio %.2f\n",
                "dispatch, 1000 pets", largeMs, kFrameMs, largeMs / kFrameMs);
    print_figure("dispatch, 1000 pets, against a frame", largeMs, "one frame at 24 fps", kFrameMs,
                 "ms");

    const double refreshMs = medianMilliseconds(kRefreshRuns, [&] {
      large.session.languageChanged();
      if (!testing_support::runUntil([&] { return !large.session.loading(); }) ||
          large.session.failed() || large.session.snapshot()->pets.size() != 1000) {
        std::abort();
      }
    });
    const double clientMs = medianMilliseconds(kRefreshRuns, [&] {
      std::string cursor;
      size_t pets = 0;
      for (;;) {
        const std::string body = Json{{"cursor", cursor}, {"limit", 100}}.dump();
        const Json page = testing_support::finish(large.client.send(
            APIEndpoint<Json>(account::Method::post, kPets, kPets, body, true, true)));
        pets += page["pets"].size();
        if (!page["has_more"].get<bool>()) break;
        cursor = page["next_cursor"].get<std::string>();
      }
      if (pets != 1000) std::abort();
    });
    std::printf("%-28s %8.2f ms   ten requests, client alone %8.2f ms   ratio %.2f (target <= 2)\n",
                "refresh, 1000 pets", refreshMs, clientMs, refreshMs / clientMs);
    print_figure("refresh, 1000 pets", refreshMs, "ten requests, client alone", clientMs, "ms");
  }

  child.stop();
  fs::remove_all(folder);
  return 0;
}

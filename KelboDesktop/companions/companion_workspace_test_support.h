// The workspace's test world: the real desktop session and real instances
// made by the application's factory, against the local service's default
// world. Pets are prepared from their server state over real HTTPS into a
// content library in a temporary root and play in real pet windows (the
// tests run on a private Xvfb display). The desktop session's effects are
// wired to the workspace as the application wires them; the layout is kept
// in a real settings file. Time on the preparation polls, the back-off and
// the controllers' deadlines is virtual. GUI thread.
#pragma once

#include "companions/companion_workspace.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "account/api_client_fixture.h"
#include "account/credential_session.h"
#include "account/https_transport.h"
#include "app-base/desktop_error.h"
#include "companions/companion_controller_test_support.h"
#include "companions/companion_factory.h"
#include "companions/companion_layout_store.h"
#include "companions/companion_size_panel_test_support.h"
#include "companions/network_connectivity.h"
#include "content/companion_content_api.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_repository.h"
#include "engine-bridge/core_desktop_application_engine.h"
#include "local_service.h"
#include "platform/network/far_end_test_support.h"
#include "preparation/preparation_test_support.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/dock_tile.h"
#include "session/file_desktop_state_store.h"
#include "testing/default_world_identities.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace companions::workspace_testing {

namespace fs = std::filesystem;
namespace test_engine = engine_bridge::test_engine;
using namespace std::chrono_literals;
using app_base::PresentationTarget;
using platform::json::Json;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;
using Ids = std::vector<int64_t>;

constexpr int64_t kDemo = 1001;
constexpr const char* kAccount = "1001";
constexpr const char* kSessionKey = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* kOtherSessionKey = "0B1D2E3F-0000-4000-8000-00000000000A";
constexpr const char* kChildFolder = "KELBO_WORKSPACE_CHILD_FOLDER";
constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";

inline bool overlap(const presentation::Rect& a, const presentation::Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Set where the test program runs in a network namespace of its own.
constexpr const char* kNamespaceVariable = "KELBO_NETWORK_NAMESPACE";
// Why a test that changes links is skipped elsewhere, and why it fails in a
// namespace that it cannot use.
constexpr const char* kOutsideNamespace =
    "runs in a network namespace of its own: platform/network/run-in-network-namespace.sh with "
    "KELBO_NETWORK_NAMESPACE=1";
constexpr const char* kNamespaceNotFresh =
    "not a fresh network namespace, or its links could not be made";

// Brings the loopback up (before the local service listens on it) and adds
// the test's link with its default route, to `far` when given, only in a
// fresh namespace (the loopback link alone), so that nothing but the test's
// own links is ever changed. True when done.
inline bool prepareNetworkNamespace(
    const platform::network::test_support::FarNamespace* far = nullptr) {
  if (!qEnvironmentVariableIsSet(kNamespaceVariable)) return false;
  if (platform::network::test_support::linkNames() != std::vector<std::string>{"lo"}) return false;
  if (far && !far->made()) return false;
  platform::network::test_support::run("ip link set lo up");
  if (far) {
    platform::network::test_support::linkTo(*far);
  } else {
    platform::network::test_support::addLinkWithDefaultRoute();
  }
  return !::testing::Test::HasFatalFailure();
}

// Takes the test's link down, or brings it up with its default route.
inline void setLink(bool online) {
  platform::network::test_support::run(
      online ? "ip link set veth0 up && ip route replace default via 10.77.0.2 dev veth0"
             : "ip link set veth0 down");
}

template <typename Interface>
class QuietObserver final : public Interface {
 public:
  void start() override {}
  void stop() override {}
};

// The real network observer, keeping its last report so that a test can
// wait until a change of the links has reached its consumer. Reports pass
// through on the observer's own thread.
class WatchedNetwork final : public preparation::ConnectivityObserver {
 public:
  ~WatchedNetwork() override { real_.stop(); }
  void start() override {
    real_.changed = [this](bool reachable) {
      changed(reachable);
      last_ = reachable ? kReachable : kUnreachable;
    };
    real_.start();
  }
  void stop() override { real_.stop(); }
  // Whether the last report, if any, passed `reachable` on.
  bool reported(bool reachable) const { return last_ == (reachable ? kReachable : kUnreachable); }

 private:
  enum Report { kNone, kReachable, kUnreachable };
  NetworkConnectivity real_;
  std::atomic<Report> last_{kNone};
};

// The real repository, noting for each forget which pets had not yet shut
// down when it came.
class WatchedRepository final : public content::CompanionResourceProvider {
 public:
  explicit WatchedRepository(std::shared_ptr<content::CompanionResourceRepository> real)
      : real_(std::move(real)) {}
  std::function<Ids()> alive;
  std::vector<std::pair<int64_t, Ids>> forgets;
  int closes = 0;

  QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>> libraryToken() override {
    return real_->libraryToken();
  }
  QCoro::Task<std::optional<Cached>> cached(int64_t a, int64_t c, std::string e) override {
    return real_->cached(a, c, std::move(e));
  }
  QCoro::Task<Installation> begin(int64_t a, content::RemoteCompanionCatalog c) override {
    return real_->begin(a, std::move(c));
  }
  QCoro::Task<Installation> receive(content::RemoteCompanionResource r, Installation i,
                                    platform::async::CancellationToken t) override {
    return real_->receive(std::move(r), std::move(i), std::move(t));
  }
  QCoro::Task<std::string> install(Installation i, std::string v) override {
    return real_->install(std::move(i), std::move(v));
  }
  QCoro::Task<uint64_t> neededBytes(std::vector<content::RemoteCompanionResource> r,
                                    platform::async::CancellationToken t) override {
    return real_->neededBytes(std::move(r), std::move(t));
  }
  QCoro::Task<void> finish(Installation i) override { return real_->finish(std::move(i)); }
  QCoro::Task<void> unpin(std::string c) override { return real_->unpin(std::move(c)); }
  QCoro::Task<void> forget(int64_t account) override {
    forgets.emplace_back(account, alive ? alive() : Ids());
    return real_->forget(account);
  }
  QCoro::Task<void> forgetCharacter(int64_t c, int64_t a) override {
    return real_->forgetCharacter(c, a);
  }
  QCoro::Task<void> close() override {
    ++closes;
    return real_->close();
  }

 private:
  std::shared_ptr<content::CompanionResourceRepository> real_;
};

class WorkspaceTest : public testing_support::LocalServiceTest<16> {
 protected:
  void SetUp() override {
    test_engine::reset();
    LocalServiceTest::SetUp();
    qputenv("XDG_CONFIG_HOME", (dataRoot() / "config").string().c_str());
    settingsFile = std::make_shared<platform::settings::SettingsFile>(dataRoot() / "defaults");
    store = std::make_shared<CompanionLayoutStore>(settingsFile);
    // Another account took the earlier versions' preferences long ago.
    store->claimLegacy("1");

    credentials = std::make_unique<account::CredentialSession>(
        std::make_shared<account::VolatileCredentialVault>(), nullptr);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    auto authorities =
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string()));
    if (!alsoTrusted.empty()) {
      authorities += QSslCertificate::fromPath(QString::fromStdString(alsoTrusted.string()));
    }
    tls.setCaCertificates(authorities);
    transport = std::make_unique<account::URLSessionTransport>(tls);
    // As the program does.
    transport->watchNetworkPath();
    client = std::make_unique<account::APIClient>(
        apiOrigin.empty() ? service_->origin() : apiOrigin, *transport, *credentials,
        account::fixture::fixedContext(account::fixture::signedInContext()), [](auto&, auto&) {});
    desktopStore = std::make_unique<session::FileDesktopStateStore>(dataRoot() / "desk");
    desktop = std::make_unique<session::DesktopAppSession>(
        desktopEngine, *client, *desktopStore,
        realNetwork ? static_cast<preparation::ConnectivityObserver&>(realDesktopNetwork)
                    : desktopNetwork,
        testing_support::defaultWorldIdentities(), false,
        session::DesktopSessionClocks{&clock.clock, &clock.clock});

    downloader = std::make_unique<content::CompanionFileDownloader>(tls);
    repository = std::make_shared<content::CompanionResourceRepository>(library, *downloader);
    resources = std::make_shared<WatchedRepository>(repository);
    resources->alive = [this] {
      Ids alive;
      for (const auto& [id, pointer] : made) {
        if (pointer) alive.push_back(id);
      }
      return alive;
    };

    world.environment.makeDock = [this](presentation::RunMetrics& metrics,
                                        std::shared_ptr<presentation::LastFrameCache> cache)
        -> std::shared_ptr<presentation::FrameRenderer> {
      if (dockBroken) throw app_base::DesktopError::invalid("Dock tile unavailable");
      return std::make_shared<presentation::DockFrameRenderer>(
          dockTile, metrics, std::move(cache), false, *world.environment.resourceFolder);
    };
    CompanionFactoryServices services;
    services.api = std::make_shared<content::CompanionContentAPI>(*client);
    services.resources = resources;
    services.preparationPool = platform::async::AsyncPermitPool::create(2);
    services.options = world.options();
    services.track = [](const analytics::AnalyticsEvent&) {};
    services.clock = &clock;
    services.engine = &test_engine::api();
    services.systemEvents = &world.systemEvents;
    if (!realNetwork) {
      services.connectivity = [this] {
        auto network = std::make_unique<preparation::test_support::ScriptedConnectivity>();
        lastNetwork = network.get();
        return network;
      };
    }
    services.instance.controller = world.environment;
    services.instance.recoverySleep = CompanionRecovery::sleepOn(clock.clock);
    services.instance.recoveryJitter = [] { return 1.0; };
    services.instance.usageClock = &clock.clock;
    services.instance.usageNow = [] { return 0.0; };
    const CompanionFactory factory = makeCompanionFactory(std::move(services));
    auto make = [this, factory](int64_t id, const SavedPreferences& saved) {
      auto built = factory(id, saved);
      made.emplace_back(id, built.get());
      networks.emplace_back(built.get(), lastNetwork);
      builtWith[id] = saved;
      return built;
    };

    appDefaults = std::make_unique<CompanionPreferences>(false, settingsFile);
    workspace = std::make_unique<CompanionWorkspace>(nullptr, *desktop, *appDefaults, store,
                                                     resources, make);
    workspace->onDockChange = [this](bool inDock) { dockChanges.push_back(inDock); };
    // The application's wiring of the desktop session's effects.
    desktop->onPrepare = [this](int64_t pet, std::function<void(bool)> prepared) {
      workspace->start(pet, [this, pet, prepared](bool started) {
        starts.emplace_back(pet, started);
        prepared(started);
      });
    };
    desktop->onStopPet = [this](int64_t pet, std::function<void()> stopped) {
      workspace->stop(pet, std::move(stopped));
    };
    desktop->onStop = [this] { workspace->end(); };
  }

  void TearDown() override {
    // A test skipped before SetUp built anything.
    if (!workspace) return;
    if (!shutDown) finish(workspace->shutdown());
    workspace.reset();
    desktop.reset();
    client->close();
    EXPECT_TRUE(runUntil([&] { return client->active() == 0; }));
    settle();
    EXPECT_TRUE(runUntil([&] { return resources.use_count() == 1; }));
    test_engine::makeRemovable(world.data());
  }

  // Where the run keeps its files: the folder a parent test hands its child
  // program, so that a relaunch finds what a killed run left; else the
  // test's own.
  fs::path dataRoot() const {
    const QByteArray folder = qgetenv(kChildFolder);
    return folder.isEmpty() ? world.data() : fs::path(folder.toStdString());
  }

  // The demo account as a sign-in in session `sessionKey` leaves it.
  account::LocalAccount signIn(const std::string& sessionKey = kSessionKey) {
    const auto minted = service_->mintSession(kDemo);
    auto record = platform::json::decodeText<account::SessionCredentials>(minted.credentialsJson);
    record.local_session_id = sessionKey;
    finish(credentials->install(record, finish(credentials->snapshot()).generation));
    return account::LocalAccount::from(record);
  }

  // Begins the desktop session and the workspace as the application does,
  // and waits until the account's pets are in.
  account::LocalAccount beginAccount(const std::string& sessionKey = kSessionKey) {
    const auto account = signIn(sessionKey);
    desktop->begin(account);
    workspace->begin(account, std::nullopt);
    EXPECT_TRUE(runUntil([&] {
      return desktop->snapshot() && !desktop->loading() &&
             desktop->snapshot()->pets.size() == accountPets;
    }));
    settle();
    return account;
  }

  // Runs the event loop until `done`, moving the virtual clock over each
  // short wait the preparations arm (the state polls are longer).
  bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const QDeadlineTimer deadline(limit);
    while (!deadline.hasExpired()) {
      const size_t armed = clock.delays.size();
      runUntil([&] { return done() || clock.delays.size() > armed; }, 2s);
      if (done()) return true;
      if (clock.delays.size() > armed && clock.delays.back() < 192s) {
        clock.clock.advance(clock.delays.back());
      }
    }
    return done();
  }

  bool playing(int64_t id) {
    return pumpUntil([&] {
      CompanionInstance* pet = workspace->instance(id);
      return pet && pet->phase() == CompanionPhase::playing;
    });
  }
  bool playingAll(const Ids& ids) {
    return std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return playing(id); });
  }
  bool drained() {
    return runUntil([&] { return workspace->drainsInFlight() == 0; }, 30s);
  }

  Ids running() const {
    Ids ids;
    for (const auto& [id, pet] : workspace->instances()) ids.push_back(id);
    return ids;
  }
  std::optional<CompanionLayout> stored() const { return store->load(kAccount); }
  Ids storedEnabled() const {
    const auto layout = stored();
    return layout ? layout->enabled : Ids{999};
  }

  // A layout of the demo account saved by an earlier launch.
  void storeLayout(const std::string& sessionKey, Ids enabled,
                   std::map<std::string, SavedPreferences> pets = {},
                   std::optional<int64_t> dockID = std::nullopt, bool paused = false) {
    CompanionLayout layout;
    layout.sessionKey = sessionKey;
    layout.enabled = std::move(enabled);
    layout.pets = std::move(pets);
    layout.dockID = dockID;
    layout.allPaused = paused;
    store->save(layout, kAccount);
    ASSERT_EQ(store->load(kAccount), layout);
  }

  testing_support::SettleOnExit settleOnExit;
  testing::ControllerWorld world;
  preparation::test_support::WatchedClock clock;
  presentation::DockTile dockTile;
  bool dockBroken = false;
  std::shared_ptr<platform::settings::SettingsFile> settingsFile;
  std::shared_ptr<CompanionLayoutStore> store;
  std::unique_ptr<account::CredentialSession> credentials;
  std::unique_ptr<account::URLSessionTransport> transport;
  std::unique_ptr<account::APIClient> client;
  engine_bridge::CoreDesktopApplicationEngine desktopEngine{test_engine::api()};
  // Set by a derived constructor to watch the real links: the desktop
  // session then reports through `realDesktopNetwork` and every pet through
  // the factory's own observer, and no scripted observer is made.
  bool realNetwork = false;
  // Set by a derived SetUp before this one's: where the API's requests go
  // when not to the service itself (a front before it), and a certificate
  // trusted besides the service's.
  std::string apiOrigin;
  std::filesystem::path alsoTrusted;
  preparation::test_support::ScriptedConnectivity desktopNetwork;
  WatchedNetwork realDesktopNetwork;
  std::unique_ptr<session::FileDesktopStateStore> desktopStore;
  std::unique_ptr<session::DesktopAppSession> desktop;
  engine_bridge::ContentLibrary library{dataRoot() / "root", test_engine::api()};
  std::unique_ptr<content::CompanionFileDownloader> downloader;
  std::shared_ptr<content::CompanionResourceRepository> repository;
  std::shared_ptr<WatchedRepository> resources;
  std::unique_ptr<CompanionPreferences> appDefaults;
  std::unique_ptr<CompanionWorkspace> workspace;
  std::vector<std::pair<int64_t, QPointer<CompanionInstance>>> made;
  // Each pet's scripted network observer (none with the real network),
  // reported to while its instance lives.
  std::vector<
      std::pair<QPointer<CompanionInstance>, preparation::test_support::ScriptedConnectivity*>>
      networks;
  preparation::test_support::ScriptedConnectivity* lastNetwork = nullptr;
  std::map<int64_t, SavedPreferences> builtWith;
  std::vector<std::pair<int64_t, bool>> starts;
  std::vector<bool> dockChanges;
  bool shutDown = false;
  // How many pets the demo account has in the service's world.
  size_t accountPets = 3;
};

}  // namespace companions::workspace_testing

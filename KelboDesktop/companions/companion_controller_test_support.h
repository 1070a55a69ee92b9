// For the tests and benchmarks of pet controllers: launch options over a
// scratch data folder and the build's offline seed, a second catalog
// installed beside the seed, the real engine behind the engine bridge's
// test seam, virtual deadlines, and a journal of everything a controller
// reports to its owner. GUI thread.
#pragma once

#include <dlfcn.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "companions/companion_controller.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/content_library.h"
#include "engine-bridge/runtime_close_test_support.h"
#include "platform/async-core/clock.h"
#include "platform/media/audio_output.h"
#include "platform/system-events/desktop_events.h"
#include "platform/system-events/system_events.h"
#include "presentation/media_recovery_log.h"
#include "testing/event_loop.h"

namespace companions::testing {

namespace fs = std::filesystem;

// Mesa's software driver stays loaded to the end, so that what it keeps for
// the life of the process is named (and suppressed) in leak reports.
inline const bool kMesaDriverPinned = [] {
  return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

inline app_base::LaunchOptions launchOptions(const fs::path& data,
                                             const fs::path& resources = KELBO_RESOURCE_DIR) {
  app_base::AppConfiguration configuration;
  configuration.bundleIdentifier = "app.kelbo.controller-tests";
  return app_base::LaunchOptions(configuration, {}, resources, data);
}

// Everything a controller told its owner, in order.
struct Reports {
  std::vector<bool> prepared;
  std::vector<std::pair<uint64_t, bool>> catalogs;
  std::vector<bool> suspended;
  std::vector<bool> activity;
  int failures = 0;
  int healthy = 0;
  int placements = 0;
  int dismissals = 0;

  void attach(CompanionController& controller) {
    controller.onPrepared = [this](bool ok) { prepared.push_back(ok); };
    controller.onCatalogPresented = [this](uint64_t epoch, bool ok) {
      catalogs.emplace_back(epoch, ok);
    };
    controller.onSuspended = [this](bool value) { suspended.push_back(value); };
    controller.onActivityChanged = [this](bool value) { activity.push_back(value); };
    controller.onFailure = [this] { ++failures; };
    controller.onHealthy = [this] { ++healthy; };
    controller.onInitialPlacement = [this](CompanionController&) { ++placements; };
    controller.onDismissSize = [this] { ++dismissals; };
  }
};

// The recovery log's lines while it lives.
struct RecoveryLines {
  RecoveryLines() {
    presentation::MediaRecoveryLog::setSink(
        [this](const std::string& line) { lines.push_back(line); });
  }
  ~RecoveryLines() { presentation::MediaRecoveryLog::setSink(nullptr); }
  std::vector<std::string> lines;
};

// The host events of `kind` the runtimes were sent, by their paused flag.
inline std::vector<bool> sentFlags(const std::string& kind) {
  return engine_bridge::test_engine::with([&](engine_bridge::test_engine::Script& s) {
    std::vector<bool> flags;
    for (const auto& sent : s.sent) {
      const auto event = nlohmann::json::parse(sent.document);
      if (event["kind"] == kind) flags.push_back(event["paused"].get<bool>());
    }
    return flags;
  });
}

inline size_t runtimeDestroys() {
  return engine_bridge::test_engine::with(
      [](engine_bridge::test_engine::Script& s) { return s.runtimeDestroys.size(); });
}

// A scratch data folder, the seed's launch options and a controller
// environment over the test seam, a virtual deadline clock and event
// sources of the test's own.
class ControllerWorld {
 public:
  ControllerWorld() {
    engine_bridge::test_engine::reset();
    environment.openRuntime = [this](const app_base::LaunchOptions& options, uint64_t generation,
                                     const std::string& route,
                                     std::shared_ptr<engine_bridge::LibraryToken> library,
                                     const std::optional<std::string>& catalog) {
      ++opens;
      return engine_bridge::RuntimeBridge::open(options, generation + generationOffset, route,
                                                std::move(library), catalog,
                                                engine_bridge::test_engine::api());
    };
    environment.deadlineClock = &clock;
    environment.systemEvents = &systemEvents;
    environment.desktopEvents = &desktopEvents;
    environment.resourceFolder =
        platform::resources::ResourceFolder::withResources(fs::path(KELBO_RESOURCE_DIR));
    environment.playback.output = std::make_shared<platform::media::CaptureAudioOutput>();
  }
  ~ControllerWorld() {
    if (library) {
      token.reset();
      testing_support::finish(library->close());
    }
    engine_bridge::test_engine::makeRemovable(data());
  }

  // The shared content library with the seed installed (a runtime on a
  // library of its own installs it), opened on first use; the pets play
  // from it as the application's do.
  std::shared_ptr<engine_bridge::LibraryToken> sharedLibrary() {
    if (token) return token;
    seed = installCatalog(fs::path(KELBO_RESOURCE_DIR));
    library = std::make_unique<engine_bridge::ContentLibrary>(data() / "app.kelbo.controller-tests",
                                                              engine_bridge::test_engine::api());
    token = testing_support::finish(library->open());
    return token;
  }
  // The environment of a controller on the shared library and the seed.
  void prepare(CompanionController& controller) {
    controller.remoteLibrary = sharedLibrary();
    controller.remoteInitialCatalog = seed;
  }

  fs::path data() const { return scratch.path().toStdString(); }
  app_base::LaunchOptions options() const { return launchOptions(data()); }

  // Installs a second catalog (the seed under another revision) in the
  // library beside the seed; returns its id. Before the shared library is
  // opened.
  std::string installSecondCatalog() {
    const fs::path resources = data() / "second-resources";
    fs::create_directories(resources / "OfflineSeed");
    const fs::path seed = fs::path(KELBO_RESOURCE_DIR) / "OfflineSeed";
    std::stringstream text;
    text << std::ifstream(seed / "catalog.json").rdbuf();
    std::string catalog = text.str();
    const std::string revision = "\"revision\":\"1\"";
    catalog.replace(catalog.find(revision), revision.size(), "\"revision\":\"2\"");
    std::ofstream(resources / "OfflineSeed" / "catalog.json") << catalog;
    fs::create_directory_symlink(seed / "assets", resources / "OfflineSeed" / "assets");
    return installCatalog(resources);
  }

  // Opens a runtime on a library of its own, which installs the seed of
  // `resources`; returns the catalog's id.
  std::string installCatalog(const fs::path& resources) {
    auto bridge = engine_bridge::RuntimeBridge::open(launchOptions(data(), resources), 1, "",
                                                     nullptr, std::nullopt);
    std::string id;
    bridge->setOnMessage([&](const engine_bridge::RuntimeMessage& message) {
      if (message.type == "loaded") id = message.catalog;
    });
    testing_support::runUntil([&] { return !id.empty(); }, std::chrono::seconds(30));
    testing_support::stopAndAwaitClose(*bridge);
    engine_bridge::test_engine::reset();
    return id;
  }

  QTemporaryDir scratch;
  std::unique_ptr<engine_bridge::ContentLibrary> library;
  std::shared_ptr<engine_bridge::LibraryToken> token;
  std::string seed;
  platform::async::VirtualClock clock;
  platform::system_events::SystemEvents systemEvents;
  platform::system_events::DesktopEvents desktopEvents;
  CompanionController::Environment environment;
  // Added to the generation a runtime is opened with: a runtime of
  // another generation than the controller's, whose messages it drops.
  uint64_t generationOffset = 0;
  int opens = 0;
};

// Waits (in real time, bounded) until the controller's first frame.
inline bool presentedFirstFrame(const CompanionController& controller) {
  return testing_support::runUntil([&] { return controller.hasPresented(); },
                                   std::chrono::seconds(30));
}

// Waits until the playback plays again once nothing holds the pet. The
// runtime also sends the playback each pause it was told of, from its own
// thread: on a busy machine the one of the pause just lifted can come after
// the controller's own resume and hold the playback a moment longer.
inline bool playsAgain(const CompanionController& controller) {
  return testing_support::runUntil([&] { return !controller.playback()->isPaused(); });
}

// Shuts the controller down and waits for its completion.
inline bool shutDown(CompanionController& controller) {
  bool done = false;
  controller.shutdown([&] { done = true; });
  return testing_support::runUntil([&] { return done; }, std::chrono::seconds(30));
}

// The root window as the X server shows it.
inline QImage screenshot(const QString& file) {
  QProcess process;
  process.start("import", {"-window", "root", file});
  testing_support::runUntil([&] { return process.state() == QProcess::NotRunning; });
  return QImage(file);
}

}  // namespace companions::testing

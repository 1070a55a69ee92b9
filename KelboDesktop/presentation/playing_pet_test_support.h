// A pet as the program plays it, for tests on a real display: a real engine
// runtime on the offline seed plays its sample clips through the playback
// and the desktop renderer into a pet window, which takes the catalog's
// crop as the pet's controller gives it. Each pet has a runtime and a
// library of its own. GUI thread only.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "build_paths.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/runtime_close_test_support.h"
#include "platform/media/audio_output.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/pet_playback.h"
#include "presentation/pet_window.h"
#include "presentation/window_test_support.h"

namespace presentation::testing {

class PlayingPet {
 public:
  // The pet's window stands where a first pet's goes, shown as it plays.
  PlayingPet() = default;
  ~PlayingPet() { stop(); }
  PlayingPet(const PlayingPet&) = delete;
  PlayingPet& operator=(const PlayingPet&) = delete;

  // Opens the runtime and plays until the window has shown `frames` frames;
  // whether it did within 30 s.
  bool play(uint64_t frames = 12) {
    window.orderFrontRegardless();
    if (!waitShown(view)) return false;
    renderer = std::make_shared<GlPetRenderer>(
        view, *metrics, std::make_shared<LastFrameCache>(), app_base::MediaExperiment::transparent,
        false, platform::resources::ResourceFolder::withResources(KELBO_RESOURCE_DIR));
    app_base::AppConfiguration configuration;
    configuration.bundleIdentifier = "app.kelbo.window-tests";
    const app_base::LaunchOptions options(configuration, {},
                                          std::filesystem::path(KELBO_RESOURCE_DIR),
                                          std::filesystem::path(scratch_.path().toStdString()));
    bridge_ = engine_bridge::RuntimeBridge::open(options, 1, "", nullptr, std::nullopt);
    bridge_->setOnMessage([this](const engine_bridge::RuntimeMessage& m) { heard(m); });
    return testing_support::runUntil([&] { return renderer->presentedFrameCount() >= frames; },
                                     std::chrono::seconds(30));
  }

  // Stops the playback and waits until the runtime is gone.
  void stop() {
    if (playback) playback->stop();
    playback.reset();
    if (bridge_) EXPECT_TRUE(testing_support::stopAndAwaitClose(*bridge_));
    bridge_.reset();
  }

  PetView view;
  PetPanel window = PetWindow::make(view);
  std::shared_ptr<RunMetrics> metrics = std::make_shared<RunMetrics>();
  std::shared_ptr<GlPetRenderer> renderer;
  std::shared_ptr<PetPlayback> playback;

 private:
  void heard(const engine_bridge::RuntimeMessage& m) {
    static const std::set<std::string> handled = {"prepare", "append", "discard", "pause", "stop"};
    if (m.type == "loaded" && !playback) {
      // As the pet's controller does: the window takes the catalog's crop.
      window.setContentSize(view.configure(m.snapshot->clips, 300));
      playback = PetPlayback::create(bridge_, renderer, metrics, nullptr, nullptr, nullptr,
                                     {std::make_shared<platform::media::CaptureAudioOutput>()});
      playback->setPaused(false);
    }
    if (playback && handled.contains(m.type)) playback->execute(m);
  }

  QTemporaryDir scratch_;
  std::shared_ptr<engine_bridge::RuntimeBridge> bridge_;
};

}  // namespace presentation::testing

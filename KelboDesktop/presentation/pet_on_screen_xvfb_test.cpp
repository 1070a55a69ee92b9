// End to end on a real display: a real engine runtime on the offline seed
// orders clips, the playback decodes them, and the router's desktop
// renderer draws them into a window; the runtime hears "presented", the
// health watch reports healthy once, and a decoder that freezes is nudged
// and then given up.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/runtime_close_test_support.h"
#include "platform/gl/render_window.h"
#include "platform/media/audio_output.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/pet_playback.h"
#include "presentation/playback_health_clock.h"
#include "presentation/presentation_router.h"
#include "presentation/render_test_support.h"
#include "testing/event_loop.h"

namespace presentation {
namespace {

namespace fs = std::filesystem;
using engine_bridge::RuntimeBridge;
using engine_bridge::RuntimeMessage;
using platform::media::ManualHostClock;
using platform::media::PlayerItem;
using testing_support::runUntil;
using testing_support::settle;

std::vector<std::string> sentKinds() {
  return engine_bridge::test_engine::with([](engine_bridge::test_engine::Script& s) {
    std::vector<std::string> kinds;
    for (const auto& sent : s.sent) {
      kinds.push_back(platform::json::Json::parse(sent.document).at("kind").get<std::string>());
    }
    return kinds;
  });
}

class PetOnScreen : public ::testing::Test {
 public:
  void SetUp() override {
    engine_bridge::test_engine::reset();
    window.setGeometry(200, 150, 300, 300);
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
    desktop = std::make_shared<GlPetRenderer>(window, *metrics, cache,
                                              app_base::MediaExperiment::transparent, false,
                                              testing::resources(), tap, testing::kDriven);
    router = std::make_shared<PresentationRouter>(desktop, [this] {
      return std::make_shared<DockFrameRenderer>(tile, *metrics, cache, false, testing::resources(),
                                                 tap, testing::kDriven);
    });
  }
  void TearDown() override {
    engine_bridge::test_engine::makeRemovable(scratch.path().toStdString());
  }

  app_base::LaunchOptions launchOptions() const {
    app_base::AppConfiguration configuration;
    configuration.bundleIdentifier = "app.kelbo.render-tests";
    return app_base::LaunchOptions(configuration, {}, fs::path(KELBO_RESOURCE_DIR),
                                   fs::path(scratch.path().toStdString()));
  }

  // One step of 1/48 s on the player's clock: the decoder keeps ahead, the
  // player and the renderer tick, and once a second the health clock.
  void step(PetPlayback& playback, bool waitForDecoder = true) {
    auto& player = playback.player();
    PlayerItem* current = waitForDecoder ? player.currentItem() : nullptr;
    runUntil(
        [&] {
          return !current ||
                 (current->status() != PlayerItem::Status::unknown &&
                  current->bufferedUntil() > player.itemTime(*current, clock.now()) + kStep + 1e-3);
        },
        std::chrono::milliseconds(500));
    clock.advance(kStep);
    player.tick();
    desktop->displayTick();
    if (++steps % 48 == 0) health->fire();
    settle();
  }

  static constexpr double kStep = 1.0 / 48;
  QTemporaryDir scratch;
  const app_base::LaunchOptions options = launchOptions();
  ManualHostClock clock{50};
  // The health clock on the player's clock, fired by hand.
  std::unique_ptr<PlaybackHealthClock> health =
      std::make_unique<PlaybackHealthClock>([this] { return clock.now(); }, false);
  platform::gl::RenderWindow window;
  DockTile tile;
  std::shared_ptr<RunMetrics> metrics = std::make_shared<RunMetrics>();
  std::shared_ptr<LastFrameCache> cache = std::make_shared<LastFrameCache>();
  std::shared_ptr<VideoOutputTap> tap = std::make_shared<VideoOutputTap>(clock);
  std::shared_ptr<GlPetRenderer> desktop;
  std::shared_ptr<PresentationRouter> router;
  int steps = 0;
};

TEST_F(PetOnScreen, TheRuntimesClipsReachTheWindowAndAStallIsGivenUp) {
  std::shared_ptr<PetPlayback> playback;
  std::vector<std::string> failures;
  std::vector<double> stalls;
  int healthy = 0;
  const std::set<std::string> handled = {"prepare", "append", "discard", "pause", "stop"};
  std::shared_ptr<RuntimeBridge> bridge =
      RuntimeBridge::open(options, 1, "", nullptr, std::nullopt, engine_bridge::test_engine::api());
  bridge->setOnMessage([&](const RuntimeMessage& m) {
    if (m.type == "loaded" && !playback) {
      playback = PetPlayback::create(
          bridge, router, metrics, nullptr, nullptr, nullptr,
          {std::make_shared<platform::media::CaptureAudioOutput>(), &clock, health.get()});
      playback->failure = [&](const std::string& text) { failures.push_back(text); };
      playback->stalled = [&](double seconds) { stalls.push_back(seconds); };
      playback->healthy = [&] { ++healthy; };
      playback->setPaused(false);
    }
    if (playback && handled.contains(m.type)) playback->execute(m);
  });
  ASSERT_TRUE(runUntil([&] { return playback != nullptr; }, std::chrono::seconds(30)));
  // The runtime's first clips come from its own thread: the steps below
  // advance the clock without waiting when the player has nothing yet.
  ASSERT_TRUE(runUntil([&] { return playback->player().currentItem() != nullptr; },
                       std::chrono::seconds(30)));

  const auto heard = [](const std::string& kind) {
    const auto kinds = sentKinds();
    return std::count(kinds.begin(), kinds.end(), kind);
  };
  // Until a clip has been shown and let go: its lease went after the last
  // frame of it left the GPU and the cache.
  for (int i = 0; i < 48 * 30 && !(heard("released") >= 1 && healthy >= 1); ++i) {
    step(*playback);
  }
  EXPECT_GE(heard("presented"), 1);
  EXPECT_GE(heard("released"), 1);
  EXPECT_EQ(healthy, 1);
  EXPECT_GE(desktop->presentedFrameCount(), 1u);
  EXPECT_TRUE(failures.empty());

  // What the screen shows: the pet's colours where the window is (its
  // transparent pixels read black without a compositor), nothing elsewhere.
  const QString shot =
      QString::fromStdString((fs::path(KELBO_SCREENSHOT_DIR) / "pet-on-screen.png").string());
  if (QProcess::execute("import", {"-window", "root", shot}) == 0) {
    const QImage screen(shot);
    ASSERT_FALSE(screen.isNull());
    int coloured = 0;
    for (int y = 150; y < 450; y += 4) {
      for (int x = 200; x < 500; x += 4) {
        if (qGray(screen.pixel(x, y)) > 24) ++coloured;
      }
    }
    EXPECT_GT(coloured, 100) << shot.toStdString();
    EXPECT_EQ(qGray(screen.pixel(100, 100)), 0);
  }

  // The decoder freezes: the watch nudges once, then gives up.
  PlayerItem* current = playback->player().currentItem();
  ASSERT_NE(current, nullptr);
  current->pauseDecodingForTesting(true);
  for (int i = 0; i < 48 * 20 && failures.empty(); ++i) step(*playback, false);
  EXPECT_EQ(stalls.size(), 1u);
  EXPECT_EQ(failures, std::vector<std::string>{"Native presentation stopped advancing"});
  EXPECT_EQ(healthy, 1);

  current->pauseDecodingForTesting(false);
  playback->stop();
  playback.reset();
  router->stop();
  EXPECT_TRUE(testing_support::stopAndAwaitClose(*bridge));
}

}  // namespace
}  // namespace presentation

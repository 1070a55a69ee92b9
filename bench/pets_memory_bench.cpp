// Memory of playing pets, on a display (under Xvfb when there is none):
// three pets in pet windows, each on a runtime of its own over a content
// seed of 1024x512 clips, played through the real runtime, playback and
// desktop renderer. The player clock runs faster than real time (4 x, or
// the first argument) so that hundreds of clip transitions take a minute.
// - resident memory after 300 clip transitions against after 30, in the
//   same run (target <= 1.01: nothing grows with the clips played);
// - the increase of resident memory per playing pet over the same program
//   with the three windows shown and their playback paused (target <= 50 MB);
// - beside the resident memory of three playing pets, the bare drawing
//   program's (app_bare_drawing.h) with three windows of the pets' size,
//   both its builds, started once the pets are gone.

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_bare_drawing.h"
#include "build_paths.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/runtime_close_test_support.h"
#include "figure.h"
#include "generate.h"
#include "platform/media/audio_output.h"
#include "platform/media/host_clock.h"
#include "platform/resources/resource_folder.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/pet_playback.h"
#include "presentation/pet_window.h"
#include "private_display.h"
#include "testing/event_loop.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using engine_bridge::RuntimeBridge;
using engine_bridge::RuntimeMessage;
using namespace presentation;

constexpr int kPets = 3;
constexpr int kEarlyTransitions = 30;
constexpr int kLateTransitions = 300;

// The host clock sped up: the players' timelines and the renderers' frame
// choice both run on it.
class FastHostClock final : public platform::media::HostClock {
 public:
  explicit FastHostClock(double speed)
      : speed_(speed), start_(platform::media::MonotonicHostClock::shared().now()) {}
  double now() const override {
    return start_ + (platform::media::MonotonicHostClock::shared().now() - start_) * speed_;
  }

 private:
  double speed_;
  double start_;
};

double residentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// One pet as its controller holds it: the view in its window, a runtime of
// its own, the renderer and the playback the runtime drives.
struct Pet {
  Pet(const std::filesystem::path& resources, const std::filesystem::path& data, int index,
      FastHostClock& clock, int& transitions)
      : options(configuration(), {}, resources, data), window(PetWindow::make(view)) {
    window.setOrigin({40 + index * 320.0, 40});
    renderer = std::make_shared<GlPetRenderer>(
        view, *metrics, std::make_shared<LastFrameCache>(), app_base::MediaExperiment::transparent,
        false, platform::resources::ResourceFolder::withResources(KELBO_RESOURCE_DIR),
        std::make_shared<VideoOutputTap>(clock));
    bridge = RuntimeBridge::open(options, 1, "", nullptr, std::nullopt);
    bridge->setOnMessage([this, &clock, &transitions](const RuntimeMessage& m) {
      static const std::set<std::string> handled = {"prepare", "append", "discard", "pause",
                                                    "stop"};
      if (m.type == "loaded" && !playback) {
        window.setContentSize(view.configure(m.snapshot->clips, 300));
        playback = PetPlayback::create(bridge, renderer, metrics, nullptr, nullptr, nullptr,
                                       {nullptr, &clock, nullptr});
        playback->presented = [&transitions] { ++transitions; };
        playback->failure = [](const std::string& text) {
          std::fprintf(stderr, "playback failed: %s\n", text.c_str());
        };
      }
      if (playback && handled.contains(m.type)) playback->execute(m);
    });
  }

  ~Pet() {
    if (playback) playback->stop();
    testing_support::stopAndAwaitClose(*bridge);
  }

  static app_base::AppConfiguration configuration() {
    app_base::AppConfiguration configuration;
    configuration.bundleIdentifier = "app.kelbo.pets-memory-bench";
    return configuration;
  }

  app_base::LaunchOptions options;
  PetView view;
  PetPanel window;
  std::shared_ptr<RunMetrics> metrics = std::make_shared<RunMetrics>();
  std::shared_ptr<GlPetRenderer> renderer;
  std::shared_ptr<RuntimeBridge> bridge;
  std::shared_ptr<PetPlayback> playback;
};

}  // namespace

using testing_support::runUntil;

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_PETS_MEMORY_BENCH_XVFB");
  const double speed = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4.0;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);

  QTemporaryDir folder;
  const std::filesystem::path resources = folder.filePath("resources").toStdString();
  sample_content::Options content;
  content.side = 512;
  if (!sample_content::generate(resources / "OfflineSeed", content).ok()) {
    std::fprintf(stderr, "the 1024x512 content could not be written\n");
    return 1;
  }

  FastHostClock clock(speed);
  int transitions = 0;
  std::vector<std::unique_ptr<Pet>> pets;
  for (int i = 0; i < kPets; ++i) {
    const std::filesystem::path data = folder.filePath(QString("data-%1").arg(i)).toStdString();
    pets.push_back(std::make_unique<Pet>(resources, data, i, clock, transitions));
  }
  const auto allLoaded = [&] {
    for (const auto& pet : pets)
      if (!pet->playback) return false;
    return true;
  };
  if (!runUntil(allLoaded, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the runtimes did not load their catalogs\n");
    return 1;
  }
  // Shown and paused: the program without playing pets.
  runUntil([] { return false; }, std::chrono::seconds(2));
  const double paused = residentMegabytes();

  for (const auto& pet : pets) pet->playback->setPaused(false);
  if (!runUntil([&] { return transitions >= kEarlyTransitions; }, std::chrono::seconds(300))) {
    std::fprintf(stderr, "only %d clip transitions\n", transitions);
    return 1;
  }
  const double early = residentMegabytes();
  if (!runUntil([&] { return transitions >= kLateTransitions; }, std::chrono::seconds(900))) {
    std::fprintf(stderr, "only %d clip transitions\n", transitions);
    return 1;
  }
  const double late = residentMegabytes();
  const double perPet = (early - paused) / kPets;
  const QRect area = pets.front()->view.frameGeometry();
  pets.clear();
  using namespace std::chrono_literals;
  const app_bench::BareDrawing bare =
      app_bench::measureBareDrawing({area.x(), area.y(), area.width(), area.height()}, 5s, 1s, {});

  std::printf(
      "3 pets, 1024x512 clips at %.0fx speed: resident %.1f MB paused, %.1f MB after %d clip "
      "transitions, %.1f MB after %d; growth ratio %.3f (target <= 1.01)\n",
      speed, paused, early, kEarlyTransitions, late, kLateTransitions, late / early);
  std::printf("increase per playing pet: %.1f MB (target <= 50 MB)\n", perPet);
  std::printf("three pets playing: %.1f MB resident; beside them, in windows of %dx%d px:\n", late,
              area.width(), area.height());
  std::printf("  %-34s %9s %9s %9s %9s\n", "", "CPU", "resident", "", "PSS");
  app_bench::printBareDrawing(bare);
  print_figure("pets_resident_after_300_transitions", late, "resident_after_30_transitions", early,
               "MB");
  print_figure("pets_resident_increase_per_pet", perPet, "increase_budget_per_pet", 50.0, "MB");
  print_figure("pets_resident_three_playing", late, "bare_gl_linked_three_windows",
               bare.linked.resident, "MB");
  return 0;
}

// A pet's controller on the offline seed, on a display (Xvfb when there is
// none):
// - present to first frame, beside the runtime alone reaching "loaded"
//   with the first frame decoded and drawn by a bare renderer and playback
//   (target: at most 1.5 times);
// - dispatching one runtime message and one visibility pass, beside one
//   frame's draw (target: under 5% of it);
// - pause, hide and resize latency, beside the measured frame interval
//   (target: within one frame).
#include <QApplication>
#include <QSurfaceFormat>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "companions/companion_controller_test_support.h"
#include "figure.h"
#include "median_time.h"
#include "presentation/pet_window.h"
#include "private_display.h"

namespace {

using companions::CompanionController;
using companions::CompanionPreferences;
using companions::SavedPreferences;
using companions::testing::ControllerWorld;
using testing_support::runUntil;
using Clock = std::chrono::steady_clock;

double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Pet {
  std::unique_ptr<CompanionPreferences> preferences =
      std::make_unique<CompanionPreferences>(SavedPreferences{});
  std::unique_ptr<CompanionController> controller;

  explicit Pet(ControllerWorld& world) {
    controller = std::make_unique<CompanionController>(world.options(), preferences.get(),
                                                       world.environment);
    world.prepare(*controller);
  }
  ~Pet() { companions::testing::shutDown(*controller); }
};

// Controller start to its first presented frame.
double presentToFirstFrame(ControllerWorld& world) {
  Pet pet(world);
  const auto start = Clock::now();
  pet.controller->start();
  if (!companions::testing::presentedFirstFrame(*pet.controller)) return -1;
  return millisecondsSince(start);
}

// The same flow without the controller: a window, the runtime, and on
// "loaded" a renderer and a playback, until the first frame is drawn.
double bareFirstFrame(ControllerWorld& world) {
  presentation::PetView view;
  presentation::PetPanel window = presentation::PetWindow::make(view);
  auto metrics = std::make_shared<presentation::RunMetrics>();
  std::shared_ptr<presentation::GlPetRenderer> renderer;
  std::shared_ptr<presentation::PetPlayback> playback;
  const auto start = Clock::now();
  auto bridge = engine_bridge::RuntimeBridge::open(world.options(), 1, "", world.sharedLibrary(),
                                                   world.seed, engine_bridge::test_engine::api());
  bool presented = false;
  bridge->setOnMessage([&](const engine_bridge::RuntimeMessage& message) {
    if (message.type == "loaded" && !playback) {
      window.setContentSize(view.configure(message.snapshot->clips, 300));
      renderer = std::make_shared<presentation::GlPetRenderer>(
          view, *metrics, std::make_shared<presentation::LastFrameCache>(),
          app_base::MediaExperiment::transparent, false, *world.environment.resourceFolder);
      playback = presentation::PetPlayback::create(bridge, renderer, metrics, nullptr, nullptr,
                                                   nullptr, world.environment.playback);
      playback->presented = [&] { presented = true; };
      playback->setPaused(false);
    } else if (playback && message.type != "loaded") {
      playback->execute(message);
    }
  });
  const bool ok = runUntil([&] { return presented; }, std::chrono::seconds(30));
  const double elapsed = millisecondsSince(start);
  playback->stop();
  playback.reset();
  renderer.reset();
  testing_support::stopAndAwaitClose(*bridge);
  return ok ? elapsed : -1;
}

// The time `action` takes. Each action sends the runtime a host event; the
// loop then runs a little so the runtime takes it in, as it would between
// real changes.
double millisecondsThenSettle(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  const double elapsed = millisecondsSince(start);
  runUntil([] { return false; }, std::chrono::milliseconds(5));
  return elapsed;
}

template <typename F>
double median(int runs, F&& measure) {
  std::vector<double> values;
  for (int i = 0; i < runs; ++i) values.push_back(measure());
  std::nth_element(values.begin(), values.begin() + runs / 2, values.end());
  return values[runs / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_CONTROLLER_BENCH_DISPLAY");
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setAlphaBufferSize(8);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication application(argc, argv);
  ControllerWorld world;
  world.sharedLibrary();

  constexpr int kRuns = 5;
  bareFirstFrame(world);  // warms the caches of both
  const double bare = median(kRuns, [&] { return bareFirstFrame(world); });
  const double controlled = median(kRuns, [&] { return presentToFirstFrame(world); });
  print_figure("controller_present_to_first_frame", controlled, "runtime_loaded_first_frame", bare,
               "ms");

  Pet pet(world);
  CompanionController& controller = *pet.controller;
  controller.start();
  companions::testing::presentedFirstFrame(controller);
  presentation::GlPetRenderer& renderer = *controller.desktopRenderer();

  // The interval between drawn frames, and the GUI thread's time per drawn
  // frame (the draw, and the playback's share of the decode hand-off).
  std::vector<double> intervals;
  uint64_t frames = renderer.presentedFrameCount();
  const uint64_t firstFrame = frames;
  const double cpuStart = threadMilliseconds();
  auto last = Clock::now();
  while (intervals.size() < 48) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (renderer.presentedFrameCount() == frames) continue;
    frames = renderer.presentedFrameCount();
    intervals.push_back(millisecondsSince(last));
    last = Clock::now();
  }
  const double draw = (threadMilliseconds() - cpuStart) / double(frames - firstFrame);
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  const double interval = intervals[intervals.size() / 2];

  engine_bridge::RuntimeMessage notice;
  notice.generation = controller.generation();
  notice.type = "storage";
  notice.stats = engine_bridge::StorageStats{};
  const double dispatch = medianMilliseconds(200, [&] { controller.receive(notice); });
  const double visibility =
      median(40, [&] { return millisecondsThenSettle([&] { controller.applyVisibility(); }); });
  print_figure("controller_message_dispatch", dispatch, "frame_draw", draw, "ms");
  print_figure("controller_apply_visibility", visibility, "frame_draw", draw, "ms");

  const double pause =
      median(9, [&] { return millisecondsThenSettle([&] { controller.togglePause(); }); });
  if (controller.userPaused()) controller.togglePause();
  const double hide = median(kRuns, [&] {
    const auto start = Clock::now();
    controller.toggleHidden();
    runUntil([&] { return controller.petView()->isExposed() == !controller.hidden; });
    return millisecondsSince(start);
  });
  if (controller.hidden) controller.toggleHidden();
  runUntil([&] { return controller.activelyPresenting(); });
  const double resize = median(kRuns, [&, grow = false]() mutable {
    grow = !grow;
    const auto start = Clock::now();
    controller.setSize(grow ? 360 : 300);
    runUntil([&] { return !controller.pendingSize(); });
    const double elapsed = millisecondsSince(start);
    controller.finishSize();
    return elapsed;
  });
  print_figure("controller_pause_latency", pause, "frame_interval", interval, "ms");
  print_figure("controller_hide_latency", hide, "frame_interval", interval, "ms");
  print_figure("controller_resize_latency", resize, "frame_interval", interval, "ms");
  return 0;
}

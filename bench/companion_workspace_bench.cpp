// The workspace on a display (Xvfb when there is none), over the real
// desktop session and real instances against the local service in this
// process (the workspace's test world): the shutdown of three running pets
// beside that of one, three pets started together to their first frames
// beside one, and a save with three running pets and a full layout beside
// the layout store's own save of that layout.
#include <QApplication>
#include <QSurfaceFormat>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "companions/companion_workspace_test_support.h"
#include "figure.h"
#include "median_time.h"
#include "private_display.h"

namespace {

using namespace companions::workspace_testing;
using Clock = std::chrono::steady_clock;

// One test world, set up and torn down as a test would be.
class World : public WorkspaceTest {
 public:
  static void startService() { SetUpTestSuite(); }
  static void stopService() { TearDownTestSuite(); }
  World() { SetUp(); }
  ~World() override { TearDown(); }
  void TestBody() override {}
  using WorkspaceTest::store;
  using WorkspaceTest::storeLayout;
  using WorkspaceTest::workspace;

  // Plays `pets` and waits for every first frame; milliseconds.
  double playToFirstFrames(const Ids& pets) {
    beginAccount();
    const auto start = Clock::now();
    for (const int64_t id : pets) desktop->play(id);
    playingAll(pets);
    return inSeconds(Clock::now() - start) * 1000;
  }
  double shutdownMilliseconds() {
    const auto start = Clock::now();
    testing_support::finish(workspace->shutdown());
    shutDown = true;
    return inSeconds(Clock::now() - start) * 1000;
  }
};

constexpr int kRuns = 3;

// The median over fresh worlds of `measure`.
double acrossWorlds(const std::function<double(World&)>& measure) {
  std::vector<double> values;
  for (int run = 0; run < kRuns; ++run) {
    World world;
    values.push_back(measure(world));
  }
  return medianOf(values);
}

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_WORKSPACE_BENCH_DISPLAY");
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setAlphaBufferSize(8);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication application(argc, argv);
  World::startService();
  const Ids one = {101};
  const Ids three = {101, 102, 103};

  // Warms the content library's and the driver's caches.
  acrossWorlds([&](World& world) { return world.playToFirstFrames(three); });

  const double startOne = acrossWorlds([&](World& world) { return world.playToFirstFrames(one); });
  const double startThree =
      acrossWorlds([&](World& world) { return world.playToFirstFrames(three); });
  print_figure("workspace_three_pets_to_first_frames", startThree,
               "workspace_one_pet_to_first_frame", startOne, "ms");

  const double stopOne = acrossWorlds([&](World& world) {
    world.playToFirstFrames(one);
    return world.shutdownMilliseconds();
  });
  const double stopThree = acrossWorlds([&](World& world) {
    world.playToFirstFrames(three);
    return world.shutdownMilliseconds();
  });
  print_figure("workspace_shutdown_three_pets", stopThree, "workspace_shutdown_one_pet", stopOne,
               "ms");

  {
    World world;
    std::map<std::string, companions::SavedPreferences> pets;
    for (int64_t id = 1000; pets.size() < 125; ++id) pets[std::to_string(id)] = {};
    world.storeLayout(kSessionKey, {}, pets);
    world.playToFirstFrames(three);
    constexpr int kSaves = 200;
    const double save = medianTime<std::micro>(kSaves, [&] { world.workspace->save(); });
    const companions::CompanionLayout layout = world.workspace->layout();
    const double storeSave =
        medianTime<std::micro>(kSaves, [&] { world.store->save(layout, kAccount); });
    print_figure("workspace_save_three_running_full_layout", save, "layout_store_save", storeSave,
                 "us");
  }
  World::stopService();
  return 0;
}

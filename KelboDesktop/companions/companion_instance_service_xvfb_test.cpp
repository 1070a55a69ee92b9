// A pet's instance as the application runs it: the preparation session of
// the factory over the local HTTPS service's world of one pet (content
// client, repository over the real content library, downloader), the real
// planner behind the engine seam, and real controllers playing the
// presented catalogs under Xvfb. The world moves the pet to a second
// content revision while it plays; and three pets come back together from
// waiting for room on a small volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "build_paths.h"
#include "companions.h"
#include "companions/companion_controller_test_support.h"
#include "companions/companion_instance.h"
#include "engine-bridge/storage_refusal.h"
#include "local_service.h"
#include "preparation/preparation_service_fixture.h"
#include "preparation/preparation_test_support.h"
#include "preparation/small_volume_test_support.h"
#include "presentation/window_position.h"

namespace companions {
namespace {

namespace fs = std::filesystem;
namespace test_engine = engine_bridge::test_engine;
using Phase = preparation::RemoteCompanionSession::Phase;
using testing_support::runUntil;
using testing_support::settle;
using namespace std::chrono_literals;

constexpr int64_t kPet = 101;

class InstanceServiceTest : public preparation::test_support::PreparationServiceTest {
 protected:
  void SetUp() override {
    PreparationServiceTest::SetUp();
    instance = makeInstance(kPet);
    remote = &instance->remote();
  }

  void TearDown() override {
    if (instance) {
      bool done = false;
      instance->shutdown([&] { done = true; });
      EXPECT_TRUE(runUntil([&] { return done; }, 30s));
      instance.reset();
    }
    PreparationServiceTest::TearDown();
  }

  // An instance of `pet` over a session of the factory, as the program
  // makes it.
  std::unique_ptr<CompanionInstance> makeInstance(int64_t pet) {
    CompanionInstance::Environment environment;
    environment.controller.openRuntime = [](const app_base::LaunchOptions& options,
                                            uint64_t generation, const std::string& route,
                                            std::shared_ptr<engine_bridge::LibraryToken> library,
                                            const std::optional<std::string>& catalog) {
      return engine_bridge::RuntimeBridge::open(options, generation, route, std::move(library),
                                                catalog, test_engine::api());
    };
    environment.controller.deadlineClock = &deadlines;
    environment.controller.systemEvents = &systemEvents;
    environment.controller.desktopEvents = &desktopEvents;
    environment.controller.resourceFolder =
        platform::resources::ResourceFolder::withResources(fs::path(KELBO_RESOURCE_DIR));
    environment.controller.playback.output =
        std::make_shared<platform::media::CaptureAudioOutput>();
    environment.recoverySleep = CompanionRecovery::sleepOn(deadlines);
    environment.usageClock = &deadlines;
    auto session = std::shared_ptr<preparation::RemoteCompanionSession>(
        factory->make(std::make_unique<preparation::test_support::ScriptedConnectivity>(),
                      std::make_unique<preparation::test_support::ScriptedActivity>()));
    session->begin(kAccount);
    return std::make_unique<CompanionInstance>(
        pet, SavedPreferences{}, testing::launchOptions(scratchPath()), session, nullptr,
        [](const analytics::AnalyticsEvent&) {}, environment);
  }

  // Runs until `done`, moving the sessions' clock over the flows' short
  // waits (their polls of the server state are longer and stay), and over
  // the looks at the volume unless `looks` is false: a look moved over
  // before the others' downloads ended would find them still waiting.
  bool driveUntil(const std::function<bool()>& done, bool looks = true) {
    for (int round = 0; round < 200 && !done(); ++round) {
      const size_t armed = clock.delays.size();
      const auto wait = [&] {
        platform::async::Duration longest{};
        for (size_t i = armed; i < clock.delays.size(); ++i) {
          const auto delay = clock.delays[i];
          const bool look = delay == preparation::RemoteCompanionSession::kStorageLook;
          if (delay < 192s && (looks || !look)) longest = std::max(longest, delay);
        }
        return longest;
      };
      runUntil([&] { return done() || wait() > 0s; }, 5s);
      if (!done() && wait() > 0s) clock.clock.advance(wait());
    }
    return done();
  }

  platform::async::VirtualClock deadlines;
  platform::system_events::SystemEvents systemEvents;
  platform::system_events::DesktopEvents desktopEvents;
  preparation::RemoteCompanionSession* remote = nullptr;
  std::unique_ptr<CompanionInstance> instance;
};

TEST_F(InstanceServiceTest, ThePetPlaysAndANewRevisionIsSwitchedToUnderItsEpoch) {
  std::vector<bool> starts;
  instance->start([&](bool ok) { starts.push_back(ok); });
  ASSERT_TRUE(driveUntil([&] {
    return instance->controller() && instance->controller()->hasPresented() &&
           remote->phase() == Phase::active;
  }));
  CompanionController& controller = *instance->controller();
  EXPECT_EQ(starts, std::vector<bool>{true});
  EXPECT_EQ(instance->phase(), CompanionPhase::playing);
  const std::string first = controller.content()->id;
  EXPECT_EQ(remote->activeCatalog, first);
  const uint64_t firstEpoch = instance->presentationEpoch();

  service_->companions().editState(kPet, {{"revision", "r2"}});
  remote->check();
  ASSERT_TRUE(driveUntil([&] {
    return controller.content()->id != first && remote->activeCatalog == controller.content()->id &&
           remote->phase() == Phase::active;
  })) << "the new revision is presented by a hot switch";
  EXPECT_EQ(instance->controller(), &controller) << "the same controller, switched";
  EXPECT_EQ(controller.generation(), 1u);
  EXPECT_GT(instance->presentationEpoch(), firstEpoch);
  EXPECT_EQ(controller.remoteInitialCatalog, controller.content()->id);
  EXPECT_EQ(controller.failureMessage(), std::nullopt);
  const uint64_t frames = controller.desktopRenderer()->presentedFrameCount();
  EXPECT_TRUE(
      runUntil([&] { return controller.desktopRenderer()->presentedFrameCount() > frames + 2; }));
}

// Three pets wait for room on a small volume; the user frees, once, what
// their cards ask. They come back together and play their first clips: none
// of them ever reads as failed or recovering on its way, and the log has
// nothing to say.
class PetsBackFromWaitingForRoomTest : public InstanceServiceTest {
 protected:
  void SetUp() override {
    delegated_ = preparation::test_support::SmallVolume::delegated();
    if (delegated_) return;
    if (!volume.mount()) std::exit(preparation::test_support::SmallVolume::kNoTmpfs);
    InstanceServiceTest::SetUp();
    others.push_back(makeInstance(102));
    others.push_back(makeInstance(103));
    for (CompanionInstance* pet : pets()) {
      // Apart, as the workspace places new pets: one covering another
      // would pause it.
      pet->onPlacement = [this, pet](CompanionController& controller) {
        std::vector<presentation::Rect> occupied;
        for (CompanionInstance* other : pets()) {
          if (other != pet && other->controller() && other->controller()->pet())
            occupied.push_back(other->controller()->pet()->frame());
        }
        presentation::WindowPosition::placeNew(*controller.pet(), occupied);
      };
      QObject::connect(pet, &CompanionInstance::changed, [this, pet] {
        std::vector<CompanionPhase>& seen = phases[pet->id()];
        if (seen.empty() || seen.back() != pet->phase()) seen.push_back(pet->phase());
      });
    }
  }

  void TearDown() override {
    if (delegated_) return;
    for (auto& other : others) {
      bool done = false;
      other->shutdown([&] { done = true; });
      EXPECT_TRUE(runUntil([&] { return done; }, 30s));
    }
    others.clear();
    InstanceServiceTest::TearDown();
    volume.unmount();
  }

  std::vector<CompanionInstance*> pets() const {
    std::vector<CompanionInstance*> all{instance.get()};
    for (const auto& other : others) all.push_back(other.get());
    return all;
  }

  bool delegated_ = false;
  const preparation::test_support::SmallVolume volume{root};
  std::vector<std::unique_ptr<CompanionInstance>> others;
  // The phases each pet showed, in order, as its changes were announced.
  std::map<int64_t, std::vector<CompanionPhase>> phases;
};

TEST_F(PetsBackFromWaitingForRoomTest, PlayTheirFirstClipsWithoutFailing) {
  if (delegated_) return;
  volume.fill(engine_bridge::kLibraryFreeSpaceFloor + 300 * 1024);
  for (CompanionInstance* pet : pets()) pet->start([](bool) {});
  ASSERT_TRUE(driveUntil(
      [&] {
        return std::ranges::all_of(pets(), [](CompanionInstance* pet) {
          return pet->remote().waitsForStorage() && !pet->remote().hasPrepareTask();
        });
      },
      false));
  // Every pet has looked at the volume since the last one began to wait.
  clock.clock.advance(preparation::RemoteCompanionSession::kStorageLook);
  settle();
  const auto& asked = remote->storageRefusal();
  ASSERT_TRUE(asked);
  for (CompanionInstance* pet : pets()) EXPECT_EQ(pet->phase(), CompanionPhase::idle);

  testing::RecoveryLines log;
  phases.clear();
  volume.fill(volume.freeBytes() + asked->neededBytes());
  clock.clock.advance(preparation::RemoteCompanionSession::kStorageLook);
  const auto playing = [&] {
    return std::ranges::all_of(pets(), [](CompanionInstance* pet) {
      const CompanionController* controller = pet->controller();
      return controller && controller->hasPresented() && !pet->remote().hasPrepareTask() &&
             pet->remote().phase() == Phase::active;
    });
  };
  ASSERT_TRUE(driveUntil(playing)) << ::testing::PrintToString(log.lines);
  // They play on: each pet's picture moves.
  std::map<int64_t, uint64_t> frames;
  for (CompanionInstance* pet : pets()) {
    frames[pet->id()] = pet->controller()->desktopRenderer()->presentedFrameCount();
  }
  EXPECT_TRUE(runUntil(
      [&] {
        return std::ranges::all_of(pets(), [&](CompanionInstance* pet) {
          return pet->controller()->desktopRenderer()->presentedFrameCount() >
                 frames[pet->id()] + 24;
        });
      },
      30s));
  for (CompanionInstance* pet : pets()) {
    SCOPED_TRACE(pet->id());
    const std::vector<CompanionPhase>& seen = phases[pet->id()];
    EXPECT_EQ(std::ranges::count(seen, CompanionPhase::failed), 0);
    EXPECT_EQ(std::ranges::count(seen, CompanionPhase::recovering), 0);
    EXPECT_EQ(pet->phase(), CompanionPhase::playing);
    EXPECT_EQ(pet->controller()->failureMessage(), std::nullopt);
  }
  EXPECT_EQ(log.lines, std::vector<std::string>{});
}

}  // namespace
}  // namespace companions

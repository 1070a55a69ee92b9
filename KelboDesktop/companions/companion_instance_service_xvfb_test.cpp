// A pet's instance as the application runs it: the preparation session of
// the factory over the local HTTPS service's world of one pet (content
// client, repository over the real content library, downloader), the real
// planner behind the engine seam, and real controllers playing the
// presented catalogs under Xvfb. The world moves the pet to a second
// content revision while it plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "build_paths.h"
#include "companions.h"
#include "companions/companion_controller_test_support.h"
#include "companions/companion_instance.h"
#include "local_service.h"
#include "preparation/preparation_service_fixture.h"
#include "preparation/preparation_test_support.h"

namespace companions {
namespace {

namespace fs = std::filesystem;
namespace test_engine = engine_bridge::test_engine;
using Phase = preparation::RemoteCompanionSession::Phase;
using testing_support::runUntil;
using namespace std::chrono_literals;

constexpr int64_t kPet = 101;

class InstanceServiceTest : public preparation::test_support::PreparationServiceTest {
 protected:
  void SetUp() override {
    PreparationServiceTest::SetUp();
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
    remote = session.get();
    instance = std::make_unique<CompanionInstance>(
        kPet, SavedPreferences{}, testing::launchOptions(scratchPath()), session, nullptr,
        [](const analytics::AnalyticsEvent&) {}, environment);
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

  // Runs until `done`, moving the session's clock over the flow's short
  // waits (its polls of the server state are longer and stay).
  bool driveUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 200 && !done(); ++round) {
      const size_t armed = clock.delays.size();
      runUntil(
          [&] { return done() || (clock.delays.size() > armed && clock.delays.back() < 192s); },
          5s);
      if (!done() && clock.delays.size() > armed && clock.delays.back() < 192s) {
        clock.clock.advance(clock.delays.back());
      }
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

}  // namespace
}  // namespace companions

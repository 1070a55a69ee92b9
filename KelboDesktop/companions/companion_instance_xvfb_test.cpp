// A pet's instance over a preparation session whose server and repository
// are scripted (the session itself is the real one), presenting the offline
// seed through real controllers on the real engine under Xvfb.
#include "companions/companion_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <filesystem>
#include <limits>
#include <optional>
#include <variant>

#include "companions/companion_controller_test_support.h"
#include "engine-bridge-core/api_error.h"
#include "engine-bridge/core_companion_engine.h"
#include "engine-bridge/storage_refusal.h"
#include "platform/async/continuation.h"
#include "platform/media/decoder_log.h"
#include "presentation/media_recovery_log.h"
#include "testing/window_manager.h"

namespace companions {
namespace {

using engine_bridge::APIError;
using Phase = preparation::RemoteCompanionSession::Phase;
using platform::async::CancellationToken;
using testing::ControllerWorld;
using testing_support::runUntil;
using testing_support::settle;

// The session begins under this account. The pet's number below also appears in the expected log
// lines as "pet=101", so changing it means changing those strings too.
constexpr int64_t kAccount = 7;
constexpr int64_t kPet = 101;

// The pet's server state, answered at once with the scripted reply.
class ScriptedContent final : public content::CompanionContentProvider {
 public:
  // Until a test assigns a reply, asking for the state fails as a network error, which the session
  // shows as Phase::offline.
  std::variant<content::RemoteCompanionState, APIError> reply = APIError(APIError::Kind::network);

  // The co_return below makes this a coroutine, so the scripted error is kept in the task and
  // rethrown where the session awaits it, as a real failed request would arrive.
  QCoro::Task<content::RemoteCompanionState> state(int64_t, CancellationToken) override {
    if (std::holds_alternative<APIError>(reply)) throw std::get<APIError>(reply);
    co_return std::get<content::RemoteCompanionState>(reply);
  }
  // With no co_return in its body this is a plain function: the error leaves at the call itself,
  // before a task exists. A caller that awaits the call in one expression sees the same exception
  // either way.
  QCoro::Task<content::RemoteCompanionCatalog> catalog(int64_t, std::string,
                                                       CancellationToken) override {
    throw APIError(APIError::Kind::network);
  }
  QCoro::Task<std::vector<content::RemoteCompanionResource>> prepare(int64_t, std::string,
                                                                     std::vector<std::string>,
                                                                     CancellationToken) override {
    throw APIError(APIError::Kind::network);
  }
};

// A repository with nothing cached.
class EmptyResources final : public content::CompanionResourceProvider {
 public:
  QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>> libraryToken() override {
    // The token is null here. The library token the tests present with is world.token, passed by
    // hand in InstanceTest::present().
    co_return std::shared_ptr<engine_bridge::LibraryToken>();
  }
  QCoro::Task<std::optional<Cached>> cached(int64_t, int64_t, std::string) override {
    co_return std::nullopt;
  }
  QCoro::Task<Installation> begin(int64_t, content::RemoteCompanionCatalog) override {
    // The calls that would download or install throw, so a flow that tried to fetch content would
    // fail at once. The clean-up calls further down complete without doing anything.
    throw APIError(APIError::Kind::invalidRequest);
  }
  QCoro::Task<Installation> receive(content::RemoteCompanionResource, Installation,
                                    CancellationToken) override {
    throw APIError(APIError::Kind::invalidRequest);
  }
  QCoro::Task<std::string> install(Installation, std::string) override {
    throw APIError(APIError::Kind::invalidRequest);
  }
  QCoro::Task<uint64_t> neededBytes(std::vector<content::RemoteCompanionResource>,
                                    CancellationToken) override {
    throw APIError(APIError::Kind::invalidRequest);
  }
  QCoro::Task<void> finish(Installation) override { co_return; }
  QCoro::Task<void> unpin(std::string) override { co_return; }
  QCoro::Task<void> forget(int64_t) override { co_return; }
  QCoro::Task<void> forgetCharacter(int64_t, int64_t) override { co_return; }
  QCoro::Task<void> close() override { co_return; }
};

// Stands in for both of the session's observers, connectivity and activity, and reports nothing.
// Tests therefore set remote->online and remote->systemSuspended themselves, and neither changes
// behind their back.
template <typename Interface>
class QuietObserver final : public Interface {
 public:
  void start() override {}
  void stop() override {}
};

// Overwrites the movie's media data (its "mdat" box) with noise in place,
// keeping its size and modification time; its header stays.
void damagePicture(const std::filesystem::path& movie) {
  struct stat before {};
  ASSERT_EQ(::stat(movie.c_str(), &before), 0);
  std::fstream file(movie, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t box = bytes.find("mdat");
  ASSERT_NE(box, std::string::npos) << movie;
  uint32_t state = 12345;
  // Starts after the four letters of the box type, so the box can still be found, and runs to the
  // end of the file. Only what lies before "mdat" survives, so a header placed after it would be
  // lost as well.
  for (size_t i = box + 4; i < bytes.size(); ++i) {
    // A linear congruential generator wrapping at 32 bits, with a fixed seed so that each run
    // writes the same noise. The first step turns 12345 into 3554416254; shifted right by 16 that
    // is 54236, whose low byte, 0xDC, is the first one written.
    state = state * 1103515245 + 12345;
    bytes[i] = static_cast<char>(state >> 16);
  }
  file.seekp(0);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // The times go back only after close() has flushed the stream, since a later write would move
  // the modification time again. Both are restored to the nanosecond from the stat taken before
  // the file was opened.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, movie.c_str(), times, 0), 0);
}

// A reply for the test pet at revision "r1". Passing false changes nothing but the availability,
// which the session turns into Phase::unavailable.
content::RemoteCompanionState available(bool isAvailable = true) {
  content::RemoteCompanionState state;
  state.character_id = kPet;
  state.figure_id = 3;
  state.content_environment = "production";
  state.scene_key = "home";
  state.revision = "r1";
  state.available = isAvailable;
  return state;
}

class InstanceTest : public ::testing::Test {
 protected:
  // Reads world.environment and saved as they are now. A test that changes either must drop the
  // instance and call SetUp() again, as the Dock test does.
  void SetUp() override {
    world.sharedLibrary();
    Environment environment;
    environment.controller = world.environment;
    environment.recoverySleep = CompanionRecovery::sleepOn(world.clock);
    // A fixed jitter makes the back-off predictable: tests move the virtual clock by two seconds
    // and expect the first retry. A random factor could put it later than that.
    environment.recoveryJitter = [] { return 1.0; };
    environment.usageClock = &world.clock;
    environment.usageNow = [] { return 0.0; };
    auto session = std::make_shared<preparation::RemoteCompanionSession>(
        preparation::RemoteCompanionSession::Collaborators{
            api, std::make_shared<EmptyResources>(),
            std::make_shared<engine_bridge::CoreCompanionEngine>(engine_bridge::test_engine::api()),
            std::make_unique<QuietObserver<preparation::ConnectivityObserver>>(), "production",
            std::make_unique<QuietObserver<preparation::CompanionActivityObserver>>(), &world.clock,
            // The flow ends as the volume refuses the pet's content when
            // the test says so; otherwise it waits until it is cancelled:
            // the test presents.
            [this](QPointer<preparation::RemoteCompanionSession> session,
                   preparation::RemoteCompanionSession::Launch launch,
                   CancellationToken token) -> QCoro::Task<void> {
              // The refusal is stored before the phase changes, so an observer told of
              // Phase::failed already finds it and can tell waiting for room from an ordinary
              // failure. The pending start is then answered and the preparation slot released, so
              // that the next start can prepare again.
              if (refusal) {
                session->setStorageRefusal(refusal);
                session->setPhase(Phase::failed);
                session->answerCompletion(false);
                session->endPreparation(launch.slot);
                co_return;
              }
              try {
                // The continuation is dropped, so nothing but the token can resume this wait.
                // Cancelling throws CancellationError, which is swallowed below to let the flow
                // end normally. Meanwhile the session stays in preparing and the test decides when
                // to present.
                co_await platform::async::suspend<void>(
                    token, [](const platform::async::Continuation<void>&) {});
              } catch (const platform::async::CancellationError&) {
              }
            }});
    session->begin(kAccount);
    // A plain pointer: the local shared_ptr ends with this function, and from then on the instance
    // keeps the session alive. Once a test resets the instance, `remote` must not be used.
    remote = session.get();
    instance = std::make_unique<CompanionInstance>(
        kPet, saved, world.options(), session, nullptr,
        [this](const analytics::AnalyticsEvent& event) {
          // Other analytics events are ignored, so a test can count the size reports exactly.
          if (event.name() == "desktop_size_change") events.push_back(event.payload());
        },
        environment);
  }
  void TearDown() override {
    // Shutting down takes turns of the event loop, so it is awaited before the instance is
    // destroyed. A test that has closed or destroyed its instance skips this part.
    if (instance && !instance->closed()) {
      bool done = false;
      instance->shutdown([&] { done = true; });
      EXPECT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(30)));
    }
    instance.reset();
    settle();
  }

  using Environment = CompanionInstance::Environment;

  // Presents `catalog` as the session would; the answers go to `answers`.
  void present(const std::string& catalog, uint64_t epoch) {
    // The epoch is recorded beside the result, so a test can see which presentation was answered,
    // and which was replaced and never answered.
    remote->present(world.token, catalog, epoch,
                    [this, epoch](bool result) { answers.emplace_back(epoch, result); });
  }

  // Declared first and so destroyed last, after the world and the instance below it. Moving it
  // down would make it run while members above it still exist.
  testing_support::SettleOnExit settleOnExit;
  ControllerWorld world;
  std::shared_ptr<ScriptedContent> api = std::make_shared<ScriptedContent>();
  SavedPreferences saved;
  preparation::RemoteCompanionSession* remote = nullptr;
  std::unique_ptr<CompanionInstance> instance;
  // The size events reported, as payloads.
  std::vector<platform::json::Dictionary> events;
  std::vector<std::pair<uint64_t, bool>> answers;
  // The volume's refusal the flow ends with.
  std::optional<engine_bridge::StorageRefusal> refusal;
};

// The flow only waits here, so the pet stays in preparing until the test presents. The controller
// exists as soon as present() returns, but the answer comes later, with its first frame.
TEST_F(InstanceTest, APresentationStartsAControllerThatAnswersOnItsFirstFrame) {
  int ready = 0;
  instance->onControllerReady = [&](CompanionController&) { ++ready; };
  std::vector<bool> starts;
  api->reply = available();
  instance->start([&](bool ok) { starts.push_back(ok); });
  settle();
  EXPECT_EQ(instance->phase(), CompanionPhase::preparing);
  present(world.seed, 1);
  ASSERT_NE(instance->controller(), nullptr);
  EXPECT_EQ(ready, 1);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(answers, (std::vector<std::pair<uint64_t, bool>>{{1, true}}));
  EXPECT_EQ(instance->phase(), CompanionPhase::playing);

  // A hot switch is answered only under its own epoch.
  instance->controller()->onCatalogPresented = nullptr;
  // The callback was cleared above so that the next call proves this presentation installed its
  // own: an empty one could not be called. Reporting epoch 1 through it adds no answer, because
  // the callback now belongs to epoch 2.
  present(world.seed, 2);
  instance->controller()->onCatalogPresented(1, true);
  EXPECT_EQ(answers.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(answers.back(), std::make_pair(uint64_t{2}, true));
  EXPECT_EQ(instance->presentationEpoch(), 2u);
}

// With a second catalog installed beside the seed.
class InstanceWithTwoCatalogsTest : public InstanceTest {
 protected:
  void SetUp() override {
    // The second catalog is installed before the base class opens the shared library and builds
    // the instance, so both catalogs are there from the start.
    second = world.installSecondCatalog();
    InstanceTest::SetUp();
  }
  std::string second;
};

TEST_F(InstanceWithTwoCatalogsTest, AHealthyControllerBetweenGenerationsLoadsTheNewCatalog) {
  present(world.seed, 1);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  CompanionController& controller = *instance->controller();
  // Leaves the controller without a core and without a failure: the old generation is gone and the
  // new one not yet open. A switch arriving now has no running core to go to and must be taken up
  // by the generation being opened. The count ends at 2, so the switch costs no further reopening.
  controller.retry();
  ASSERT_EQ(controller.core(), nullptr);
  ASSERT_EQ(controller.failureMessage(), std::nullopt);
  present(second, 2);
  ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(30)))
      << "the switch between generations is answered";
  EXPECT_EQ(answers.back(), std::make_pair(uint64_t{2}, true));
  EXPECT_EQ(controller.generation(), 2u);
  EXPECT_EQ(controller.content()->id, second) << "the reopened generation loaded the new catalog";
}

// Epoch 1 is withdrawn before its first frame, so its controller stops. Epochs 3 and 4 arrive
// during the stop and are held back, with 4 replacing 3. Only {4, true} is answered: neither 1 nor
// 3 gets any answer, not even false.
TEST_F(InstanceTest, WithdrawalsStopAnUnpresentedControllerAndKeepOnlyTheLatestPresentation) {
  present(world.seed, 1);
  // A QPointer turns null when its object is destroyed, which is how the end of the test sees that
  // the stopped controller was really released and not just replaced.
  QPointer<CompanionController> first = instance->controller();
  remote->cancelPresentation(2);
  EXPECT_TRUE(instance->controllerStopping());
  present(world.seed, 3);
  present(world.seed, 4);
  EXPECT_EQ(instance->controller(), first.data()) << "deferred while the controller stops";
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(answers, (std::vector<std::pair<uint64_t, bool>>{{4, true}}));
  EXPECT_FALSE(instance->controllerStopping());
  EXPECT_NE(instance->controller(), nullptr);
  ASSERT_TRUE(runUntil([&] { return first.isNull(); }));

  // A presented controller is switched to nothing instead of stopped.
  remote->cancelPresentation(5);
  EXPECT_FALSE(instance->controllerStopping());
  EXPECT_EQ(instance->presentationEpoch(), 5u);
}

// Each start gets one answer. A second start answers the first with false at once, and a shutdown
// does the same to the second. While closing, a start or a presentation is refused on the spot,
// whereas the shutdown callbacks wait for the close and then run in the order they were given.
TEST_F(InstanceTest, StartsShutdownsAndPresentationsWhileClosingCompleteAsPromised) {
  std::vector<std::string> log;
  instance->start([&](bool ok) { log.push_back(ok ? "first true" : "first false"); });
  instance->start([&](bool ok) { log.push_back(ok ? "second true" : "second false"); });
  EXPECT_EQ(log, std::vector<std::string>{"first false"});
  instance->shutdown([&] { log.push_back("shutdown 1"); });
  instance->shutdown([&] { log.push_back("shutdown 2"); });
  // Still the last entry, which shows that neither shutdown has completed within its own call.
  EXPECT_EQ(log.back(), "second false");
  present(world.seed, 9);
  EXPECT_EQ(answers, (std::vector<std::pair<uint64_t, bool>>{{9, false}}));
  instance->start([&](bool ok) { log.push_back(ok ? "late true" : "late false"); });
  ASSERT_TRUE(runUntil([&] { return instance->closed(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"first false", "second false", "late false",
                                           "shutdown 1", "shutdown 2"}));
  // On a closed instance there is nothing left to wait for, so the callback runs before shutdown()
  // returns.
  instance->shutdown([&] { log.push_back("shutdown 3"); });
  EXPECT_EQ(log.back(), "shutdown 3");
}

TEST_F(InstanceTest, PhaseFollowsTheSessionWithoutAController) {
  // More than any volume holds: the refusal holds whatever the machine.
  const auto lackOfRoom = engine_bridge::volumeRefusal(std::filesystem::temp_directory_path(),
                                                       std::numeric_limits<uint64_t>::max() / 2);
  ASSERT_TRUE(lackOfRoom);
  struct Case {
    const char* name;
    std::variant<content::RemoteCompanionState, APIError> reply;
    std::optional<engine_bridge::StorageRefusal> refusal;
    Phase session;
    CompanionPhase phase;
  };
  const Case cases[] = {
      {"preparing", available(), std::nullopt, Phase::preparing, CompanionPhase::preparing},
      {"unavailable", available(false), std::nullopt, Phase::unavailable, CompanionPhase::failed},
      {"offline", APIError(APIError::Kind::network), std::nullopt, Phase::offline,
       CompanionPhase::recovering},
      {"failed", APIError(APIError::Kind::http, 500), std::nullopt, Phase::failed,
       CompanionPhase::recovering},
      // Waits for room, with no back-off: the volume is watched instead.
      {"waiting for room", available(), lackOfRoom, Phase::failed, CompanionPhase::idle},
  };
  // One instance goes through all the cases, so the reply and the refusal are both set anew before
  // each start. Assigning an empty refusal also clears the one of an earlier case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecoveryLines log;
    api->reply = c.reply;
    refusal = c.refusal;
    instance->start([](bool) {});
    ASSERT_TRUE(runUntil([&] { return remote->phase() == c.session; }));
    settle();
    EXPECT_EQ(instance->phase(), c.phase);
    EXPECT_EQ(remote->waitsForStorage(), c.refusal.has_value());
    if (c.refusal) {
      // Five minutes on the virtual clock is far beyond the two seconds after which a recovering
      // pet makes its first retry. A log that is still empty shows that no back-off was running.
      world.clock.advance(std::chrono::seconds(300));
      settle();
      EXPECT_EQ(log.lines, std::vector<std::string>{});
      EXPECT_EQ(instance->phase(), CompanionPhase::idle);
    }
    // The last two cases both wait for Phase::failed. Without a stop in between, the final wait
    // could be met by the phase left over from the case before it, and its own start would go
    // untested.
    remote->stop();
    settle();
  }
}

TEST_F(InstanceTest, ThePhaseObserverActsOnlyWhileTheReportedPhaseStillHolds) {
  ASSERT_EQ(remote->phase(), Phase::idle);
  // The signal says failed while phase() still says idle, as happens when the session moves on
  // before a queued observer runs. The observer must compare the two, or it would start a recovery
  // for a failure that is already over.
  emit remote->phaseChanged(Phase::failed);
  settle();
  EXPECT_FALSE(instance->recovery().recovering()) << "the session is no longer failed";

  api->reply = APIError(APIError::Kind::http, 500);
  instance->start([](bool) {});
  ASSERT_TRUE(runUntil([&] { return remote->phase() == Phase::failed; }));
  settle();
  EXPECT_TRUE(instance->recovery().recovering());
}

// Each step adds a state and takes none away, from the lowest in rank to the highest. At the end
// the pet is recovering, resting, paused and hidden all at once, so every check shows the newest
// state winning over those beneath it.
TEST_F(InstanceTest, HiddenWinsOverPausedOverRestingOverRecovering) {
  testing::RecoveryLines log;
  api->reply = APIError(APIError::Kind::http, 500);
  instance->start([](bool) {});
  ASSERT_TRUE(runUntil([&] { return instance->recovery().recovering(); }));
  EXPECT_EQ(instance->phase(), CompanionPhase::recovering);
  EXPECT_EQ(log.lines, std::vector<std::string>{"stage=waiting attempt=0 pet=101"});
  remote->systemSuspended = true;
  EXPECT_EQ(instance->phase(), CompanionPhase::resting);
  // The first argument is paused and the second hidden.
  instance->applyGroup(true, false);
  EXPECT_EQ(instance->phase(), CompanionPhase::paused);
  instance->toggleHidden();
  EXPECT_EQ(instance->phase(), CompanionPhase::hidden);
  EXPECT_TRUE(instance->preferences().saved().hidden);
}

TEST_F(InstanceTest, OfflineOnlyAPetWithAControllerKeepsRetrying) {
  testing::RecoveryLines log;
  api->reply = APIError(APIError::Kind::network);
  remote->online = false;
  instance->start([](bool) {});
  ASSERT_TRUE(runUntil([&] { return instance->recovery().recovering(); }));
  settle();
  // The same two seconds bring the first retry in the second half of this test. Here they bring
  // nothing: the pet counts as recovering but no back-off runs, since it has no controller and
  // remote->online is false.
  world.clock.advance(std::chrono::seconds(2));
  settle();
  EXPECT_EQ(log.lines, std::vector<std::string>{}) << "no retry while offline without a controller";

  present(world.seed, 1);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  // remote->online is still false, so the retry that follows comes from the pet having a
  // controller and not from a return of the network.
  instance->controller()->showFailure("broken");
  settle();
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "stage=waiting attempt=0 pet=101",
                "stage=session_failed attempt=0 pet=101 phase=recovering error=broken"}));
  world.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] {
    return std::find(log.lines.begin(), log.lines.end(), "stage=retry attempt=1 pet=101") !=
           log.lines.end();
  }));
}

TEST_F(InstanceTest, SizeEditsPersistAndReportOnlyAChange) {
  int persisted = 0;
  instance->onPersist = [&] { ++persisted; };
  // Neither a commit without a preview nor, while there is no controller, a preview of 300.2 and
  // its commit may persist or report anything.
  instance->sizeEditor().commit();
  instance->sizeEditor().preview(300.2);
  instance->sizeEditor().commit();
  EXPECT_EQ(persisted, 0);
  EXPECT_TRUE(events.empty());

  present(world.seed, 1);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  // A preview rounds and goes into the preferences at once (360.6 becomes 361), but it is neither
  // persisted nor reported. The commit does both, once and with the last value, so 340.4 leaves no
  // trace. It also drops the size anchor that would otherwise outlive the edit.
  instance->sizeEditor().preview(340.4);
  instance->sizeEditor().preview(360.6);
  EXPECT_EQ(instance->preferences().saved().size, 361);
  EXPECT_EQ(persisted, 0);
  instance->sizeEditor().commit();
  EXPECT_EQ(persisted, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], analytics::AnalyticsEvent::size(361).payload());
  EXPECT_FALSE(instance->controller()->sizeAnchor().has_value());
}

TEST_F(InstanceTest, ASavedDockPetWhoseTileFailsIsFailedAndRetried) {
  // The instance made by the fixture already holds the old environment and preferences. It is
  // dropped first, and the SetUp() below builds another with the failing Dock factory and the
  // saved Dock target.
  instance.reset();
  world.environment.makeDock = [](presentation::RunMetrics&,
                                  std::shared_ptr<presentation::LastFrameCache>)
      -> std::shared_ptr<presentation::FrameRenderer> {
    throw std::runtime_error("Dock texture unavailable");
  };
  saved.presentation = app_base::PresentationTarget::dock;
  SetUp();
  testing::RecoveryLines log;
  present(world.seed, 1);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  // A presentation that cannot be shown is still answered, with false, so the session is not left
  // waiting. The exception's text becomes the failure message, and the recovery takes over from
  // there.
  EXPECT_EQ(answers.back(), std::make_pair(uint64_t{1}, false));
  EXPECT_EQ(instance->controller()->failureMessage(), "Dock texture unavailable");
  EXPECT_TRUE(instance->recovery().recovering());
  EXPECT_EQ(instance->phase(), CompanionPhase::recovering);
  settle();
  world.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] {
    return std::find(log.lines.begin(), log.lines.end(), "stage=retry attempt=1 pet=101") !=
           log.lines.end();
  }));
}

// When the instance goes, both a failed start and a presentation without an answer may have work
// outstanding. Moving the clock by 300 seconds fires whatever timers are left, and a callback that
// still pointed at the instance would then touch freed memory.
TEST_F(InstanceTest, DestroyedWithWorkPendingNothingReachesIt) {
  api->reply = APIError(APIError::Kind::http, 500);
  instance->start([](bool) {});
  present(world.seed, 1);
  settle();
  instance.reset();
  world.clock.advance(std::chrono::seconds(300));
  settle();
  // No shutdown was asked for, yet the engine runtime must still be destroyed, which happens later
  // on the event loop. TearDown() has nothing to close, as the instance is already null.
  ASSERT_TRUE(runUntil([&] { return testing::runtimeDestroys() >= 1; }, std::chrono::seconds(30)));
}

// The pictures of every clip in the library turn to noise on disk behind
// the library's back (the files keep their size and time): the clips open,
// their decoders find no picture, and the pet's playback fails. The log
// says which clip failed and why, then the pet's failure: the pet, the
// phase it went to and the failure's text.
// Show All after Hide All, and Resume All after Pause All, on a bare display
// and under openbox and i3: the pet reads its state straight back to
// playing, never resting as its window comes on screen, and its session is
// not started or suspended again.
TEST_F(InstanceTest, AGroupShownOrResumedReadsStraightBackToPlaying) {
  present(world.seed, 1);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(instance->phase(), CompanionPhase::playing);
  const presentation::PetView& view = *instance->controller()->petView();
  struct Case {
    const char* name;
    bool paused;
    bool hidden;
    CompanionPhase away;
  };
  const Case cases[] = {{"Hide All, Show All", false, true, CompanionPhase::hidden},
                        {"Pause All, Resume All", true, false, CompanionPhase::paused}};
  using Kind = testing_support::WindowManager::Kind;
  const std::optional<Kind> desktops[] = {std::nullopt, Kind::openbox, Kind::i3};
  for (const std::optional<Kind> desktop : desktops) {
    // Lives for one round of the loop, so a window manager is gone before the next one starts. In
    // the first round it stays empty for the bare display.
    std::optional<testing_support::WindowManager> manager;
    if (desktop) manager.emplace(*desktop);
    // The message is evaluated only if the check fails, which takes a manager, so the empty
    // optional is not dereferenced in the bare round.
    ASSERT_TRUE(!manager || manager->running()) << manager->failure();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (desktop ? desktop == Kind::i3 ? ", i3" : ", openbox" : ""));
      instance->applyGroup(c.paused, c.hidden);
      ASSERT_EQ(instance->phase(), c.away);
      // Every check of the window away from the screen has run.
      ASSERT_TRUE(runUntil([&] { return view.isExposed() != c.hidden; }));
      settle();
      std::vector<std::string> phases;
      // Connected only after the way out has settled, so that the list holds just the phases
      // announced on the way back.
      const auto recording = QObject::connect(instance.get(), &CompanionInstance::changed, [&] {
        phases.push_back(logName(instance->phase()));
      });
      int sessionPhases = 0;
      const auto session = QObject::connect(
          remote, &preparation::RemoteCompanionSession::phaseChanged, [&] { ++sessionPhases; });
      const bool suspendedBefore = remote->suspended;
      const int opens = world.opens;
      const uint64_t generation = instance->controller()->generation();
      instance->applyGroup(false, false);
      EXPECT_EQ(instance->phase(), CompanionPhase::playing);
      ASSERT_TRUE(runUntil([&] { return view.isExposed(); }));
      // What the window manager does with the window comes in meanwhile.
      runUntil([] { return false; }, std::chrono::milliseconds(300));
      QObject::disconnect(recording);
      QObject::disconnect(session);
      // The comparison below also holds for an empty list, so it needs this check that a change
      // was announced at all.
      EXPECT_FALSE(phases.empty());
      EXPECT_EQ(std::count(phases.begin(), phases.end(), "playing"),
                static_cast<ptrdiff_t>(phases.size()))
          << ::testing::PrintToString(phases);
      EXPECT_EQ(sessionPhases, 0) << "the session was not started again";
      EXPECT_EQ(world.opens, opens) << "no runtime was opened again";
      EXPECT_EQ(instance->controller()->generation(), generation);
      EXPECT_FALSE(remote->suspended);
      // Taken before the group came back: the session was suspended while the pet was away, so
      // finding it no longer suspended is a real change.
      EXPECT_TRUE(suspendedBefore);
      EXPECT_TRUE(instance->controller()->systemPauseReasons().empty());
    }
  }
}

// The clip objects of the pets' libraries.
std::vector<std::filesystem::path> clipObjects(const std::filesystem::path& data) {
  std::vector<std::filesystem::path> clips;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    const std::filesystem::path& path = entry.path();
    // Matches clips exactly two levels below a folder named "objects". For example,
    // objects/ab/clip.mp4 counts, but objects/clip.mp4 does not, since the folder two levels up is
    // then the parent of "objects".
    if (path.extension() == ".mp4" && path.parent_path().parent_path().filename() == "objects") {
      clips.push_back(path);
    }
  }
  return clips;
}

struct ClipDamage {
  // Also becomes the suffix of the generated test's name, so it must be unique and made of
  // letters, digits or underscores.
  const char* name;
  std::function<void(const std::filesystem::path&)> damage;
  // How the line about a damaged file goes on.
  std::string found;
};

class DamagedClipTest : public InstanceTest, public ::testing::WithParamInterface<ClipDamage> {};

// Every clip file of the pet cut short, or with its middle zeroed, and none
// that the offline seed can put back: the check of the first clip the pet
// reaches finds it damaged, a line names the pet, the file and what the
// check found, once, and the pet's failure says its clips were set aside.
TEST_P(DamagedClipTest, IsNamedOnceWithThePetAndTheFailedCheck) {
  const std::vector<std::filesystem::path> clips = clipObjects(world.data());
  ASSERT_FALSE(clips.empty());
  // The damage is done before anything is presented, so the pet meets it when it first reaches a
  // clip.
  for (const auto& clip : clips) GetParam().damage(clip);
  testing::RecoveryLines log;
  present(world.seed, 1);
  // Returns an iterator into log.lines, which a newly added line may invalidate. The wait below
  // therefore searches afresh each time, and the iterators kept afterwards are used without
  // running the loop again.
  const auto starting = [&](const std::string& start) {
    return std::find_if(log.lines.begin(), log.lines.end(),
                        [&](const std::string& line) { return line.starts_with(start); });
  };
  ASSERT_TRUE(runUntil([&] { return starting("stage=session_failed") != log.lines.end(); },
                       std::chrono::seconds(30)));
  const auto failure = starting("stage=session_failed attempt=0 pet=101 phase=recovering error=");
  ASSERT_NE(failure, log.lines.end()) << ::testing::PrintToString(log.lines);
  EXPECT_TRUE(failure->ends_with(" set aside as unplayable")) << *failure;
  const auto setAside = starting("stage=clip_set_aside attempt=0 pet=101 error=Clip file ");
  ASSERT_NE(setAside, log.lines.end()) << ::testing::PrintToString(log.lines);
  // Both point into the same vector, so this compares positions: the file must be named before the
  // pet's failure is logged.
  EXPECT_LT(setAside, failure);
  size_t named = 0;
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.string());
    const auto naming = [&](const std::string& line) {
      // The space after the path keeps one path from matching another that merely begins with it.
      return line.find(clip.string() + " ") != std::string::npos;
    };
    const auto count = std::count_if(log.lines.begin(), log.lines.end(), naming);
    EXPECT_LE(count, 1);
    // The pet may fail before it reaches every clip, so an unnamed file is fine. The check after
    // the loop asks for at least one.
    if (count == 0) continue;
    ++named;
    EXPECT_TRUE(std::find_if(log.lines.begin(), log.lines.end(), naming)
                    ->starts_with("stage=clip_set_aside attempt=0 pet=101 error=Clip file " +
                                  clip.string() + " is damaged: " + GetParam().found));
  }
  EXPECT_GE(named, 1u) << ::testing::PrintToString(log.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedClipTest,
    ::testing::Values(ClipDamage{"Truncated",
                                 [](const std::filesystem::path& clip) {
                                   // Half the bytes are gone, so the size alone gives the damage
                                   // away and the reason starts with "size ".
                                   std::filesystem::resize_file(
                                       clip, std::filesystem::file_size(clip) / 2);
                                 },
                                 "size "},
                      ClipDamage{"MiddleZeroed",
                                 [](const std::filesystem::path& clip) {
                                   // For a file of 1000 bytes, 500 zeros are written from offset
                                   // 250, covering 250 to 749. The size stays 1000, so only the
                                   // hash can tell. Opening for both reading and writing matters:
                                   // for writing alone, the stream would empty the file first.
                                   const auto size = std::filesystem::file_size(clip);
                                   std::fstream file(
                                       clip, std::ios::in | std::ios::out | std::ios::binary);
                                   file.seekp(static_cast<std::streamoff>(size / 4));
                                   const std::string zeros(size / 2, '\0');
                                   file.write(zeros.data(),
                                              static_cast<std::streamsize>(zeros.size()));
                                 },
                                 "Object SHA-256 mismatch"}),
    [](const ::testing::TestParamInfo<ClipDamage>& info) { return std::string(info.param.name); });

// FFmpeg's messages go to the program's log while it lives, as the
// program's own do.
struct DecoderMessagesLogged {
  DecoderMessagesLogged() { presentation::MediaRecoveryLog::takeDecoderMessages(); }
  // FFmpeg has one log callback for the whole process, so it is put back to the default. Otherwise
  // later tests in the same program would run with this one's routing.
  ~DecoderMessagesLogged() {
    platform::media::routeDecoderLog({});
    av_log_set_callback(av_log_default_callback);
  }
};

// Damage the check of a clip file cannot see (its size and time kept) fails
// the clip as it plays: the log names the clip's failure, then the pet's;
// the decoder's own words are there too, a few per file with the pet and
// the file, and none on standard error.
TEST_F(InstanceTest, APlaybackThatFailsOnADamagedClipIsLoggedWithThePetThePhaseAndTheCause) {
  const std::vector<std::filesystem::path> clips = clipObjects(world.data());
  for (const auto& path : clips) damagePicture(path);
  testing::RecoveryLines log;
  // Declared after the log and so destroyed before it: decoder messages stop being routed while
  // the log still exists.
  const DecoderMessagesLogged decoder;
  ::testing::internal::CaptureStderr();
  present(world.seed, 1);
  // Results are only stored until the captured standard error has been fetched. An ASSERT
  // returning earlier would leave the capture running into the next test.
  const bool recovering =
      runUntil([&] { return instance->recovery().recovering(); }, std::chrono::seconds(30));
  const CompanionPhase phase = instance->phase();
  const std::string failure =
      instance->controller() ? instance->controller()->failureMessage().value_or("none") : "";
  bool closed = false;
  // Closing happens inside the capture, so anything the decoders write to standard error while
  // they are torn down is caught too.
  instance->shutdown([&] { closed = true; });
  const bool shutDown = runUntil([&] { return closed; }, std::chrono::seconds(30));
  const std::string standardError = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recovering);
  ASSERT_TRUE(shutDown);
  // FFmpeg's default callback starts a line with the name of the component in brackets, so this
  // text would show that H.264 messages went round the program's log.
  EXPECT_EQ(standardError.find("[h264"), std::string::npos) << standardError;
  size_t decoderLines = 0;
  for (const auto& path : clips) {
    const std::string start = "stage=decoder_message attempt=0 pet=101 file=" + path.string() + " ";
    const auto lines =
        std::count_if(log.lines.begin(), log.lines.end(),
                      [&](const std::string& line) { return line.starts_with(start); });
    // The limit holds per file, with one line more allowed. A clip the pet never reached has none,
    // so only the total must be at least one.
    EXPECT_LE(lines, platform::media::kDecoderMessagesPerFile + 1) << path;
    decoderLines += static_cast<size_t>(lines);
  }
  EXPECT_GE(decoderLines, 1u) << ::testing::PrintToString(log.lines);
  EXPECT_EQ(phase, CompanionPhase::recovering);
  const auto named = [&](const std::string& start) {
    return std::find_if(log.lines.begin(), log.lines.end(),
                        [&](const std::string& line) { return line.starts_with(start); });
  };
  const auto clip = named("stage=item_failed attempt=0 pet=101 sequence=");
  ASSERT_NE(clip, log.lines.end()) << ::testing::PrintToString(log.lines);
  EXPECT_TRUE(clip->ends_with(".mp4: no picture")) << *clip;
  const auto pet = named("stage=session_failed attempt=0 pet=101 phase=recovering error=");
  ASSERT_NE(pet, log.lines.end()) << ::testing::PrintToString(log.lines);
  // The text was read from the controller before the shutdown, so the log must carry the very
  // message the pet showed.
  EXPECT_EQ(*pet, "stage=session_failed attempt=0 pet=101 phase=recovering error=" + failure);
  EXPECT_LT(clip, pet);
}

}  // namespace
}  // namespace companions

// Pets of the local service's default world from their server state to a
// presented catalog, as the application runs them: sessions made by the
// factory share one content client, one repository over the real content
// library in a temporary root and one downloader; the planner is the real
// one behind the engine seam; the host opens a runtime on the library token
// with the presented catalog and answers once it has loaded it. Time is
// virtual.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "companions.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_repository.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/content_library.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/storage_refusal.h"
#include "local_service.h"
#include "preparation/preparation_service_fixture.h"
#include "preparation/preparation_session_factory.h"
#include "preparation/preparation_test_support.h"
#include "preparation/small_volume_test_support.h"
#include "testing/event_loop.h"

namespace preparation {
namespace {

namespace fs = std::filesystem;
namespace test_engine = engine_bridge::test_engine;
using platform::json::Json;
using test_support::commands;
using test_support::outstandingHolds;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;
using Phase = RemoteCompanionSession::Phase;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr int64_t kPets[] = {101, 102, 103};
constexpr const char* kCatalogPath = "/api/v1/desktop/companion/catalog/get";
constexpr const char* kPreparePath = "/api/v1/desktop/companion/resources/prepare";

// One running pet: its session, the runtime its host opened and what the
// host and the completions saw.
struct Pet {
  int64_t character = 0;
  std::unique_ptr<RemoteCompanionSession> session;
  std::shared_ptr<engine_bridge::RuntimeBridge> runtime;
  Strings presented;
  std::vector<bool> answers;
  std::vector<Phase> phases;
  test_support::ScriptedConnectivity* network = nullptr;
  test_support::ScriptedActivity* activity = nullptr;
};

class PreparationFlowServiceTest : public test_support::PreparationServiceTest {
 protected:
  void SetUp() override {
    PreparationServiceTest::SetUp();
    for (const int64_t pet : kPets) service_->companions().put(pet, *original(pet));
    pinnedBefore = pinnedBytes();
  }

  void TearDown() override {
    for (auto& pet : pets) pet.runtime.reset();
    pets.clear();
    PreparationServiceTest::TearDown();
  }

  // The world's pets as the suite found them, whatever a test edits.
  static std::optional<local_service::CompanionPet> original(int64_t pet) {
    static std::map<int64_t, local_service::CompanionPet> pets;
    if (!pets.count(pet)) pets[pet] = *service_->companions().pet(pet);
    return pets[pet];
  }

  Pet& addPet(int64_t character) {
    Pet& pet = pets.emplace_back();
    pet.character = character;
    auto network = std::make_unique<test_support::ScriptedConnectivity>();
    auto activity = std::make_unique<test_support::ScriptedActivity>();
    pet.network = network.get();
    pet.activity = activity.get();
    pet.session = factory->make(std::move(network), std::move(activity));
    QObject::connect(pet.session.get(), &RemoteCompanionSession::phaseChanged,
                     [&pet](Phase phase) { pet.phases.push_back(phase); });
    pet.session->present = [this, &pet](std::shared_ptr<engine_bridge::LibraryToken> token,
                                        std::string catalog, uint64_t,
                                        std::function<void(bool)> reply) {
      pet.presented.push_back(catalog);
      app_base::AppConfiguration configuration;
      configuration.bundleIdentifier = "app.kelbo.preparation-tests";
      const app_base::LaunchOptions options(configuration, {}, fs::path(KELBO_RESOURCE_DIR),
                                            scratchPath());
      pet.runtime =
          engine_bridge::RuntimeBridge::open(options, 1, "", token, catalog, test_engine::api());
      auto answered = std::make_shared<bool>(false);
      const auto runtime = pet.runtime.get();
      pet.runtime->setOnMessage(
          [runtime, catalog, reply, answered](const engine_bridge::RuntimeMessage& message) {
            if (message.type != "loaded" || *answered) return;
            *answered = true;
            reply(runtime->catalog() == catalog);
          });
    };
    pet.session->begin(kAccount);
    pet.phases.clear();
    return pet;
  }

  void start(Pet& pet) {
    pet.session->start(pet.character, [&pet](bool result) { pet.answers.push_back(result); });
  }

  // Runs until every pet's flow has ended, moving the virtual clock over
  // each wait of their flows between passes: not over the polls of the
  // state, nor over the looks of a pet that waits for room, which would
  // never end.
  bool prepareToTheEnd() {
    size_t seen = clock.delays.size();
    for (int round = 0; round < 100; ++round) {
      const bool ended = runUntil(
          [&] {
            if (flowWaitSince(seen) > 0s) return true;
            for (const auto& pet : pets) {
              if (pet.session->hasPrepareTask() || !pet.session->hasTimer()) return false;
            }
            return true;
          },
          30s);
      if (!ended) return false;
      if (const auto wait = flowWaitSince(seen); wait > 0s) {
        seen = clock.delays.size();
        clock.clock.advance(wait);
        continue;
      }
      settle();
      return true;
    }
    return false;
  }

  // The longest wait that a flow armed on the clock among the delays from
  // the `seen`th on: not a look at the volume, nor a poll of the state.
  platform::async::Duration flowWaitSince(size_t seen) const {
    platform::async::Duration longest{};
    for (size_t i = seen; i < clock.delays.size(); ++i) {
      const auto delay = clock.delays[i];
      if (delay != RemoteCompanionSession::kStorageLook && delay < 192s) {
        longest = std::max(longest, delay);
      }
    }
    return longest;
  }

  std::vector<local_service::LoggedRequest> requestsTo(const std::string& path) const {
    std::vector<local_service::LoggedRequest> found;
    for (const auto& request : service_->requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  int64_t pinnedBytes() {
    const auto stats = finish(library.call({{"operation", "stats"}}));
    return stats.at("pinnedBytes").get<int64_t>();
  }

  std::vector<Json> commandsNamed(const std::string& operation) const {
    std::vector<Json> found;
    for (const Json& command : commands()) {
      if (command.value("operation", "") == operation) found.push_back(command);
    }
    return found;
  }

  size_t plannerEvents() const {
    return test_engine::with([](test_engine::Script& s) {
      size_t count = 0;
      for (const auto& request : s.requests)
        count += request.find("\"event\"") != std::string::npos;
      return count;
    });
  }

  Strings plannerEventKinds() const {
    return test_engine::with([](test_engine::Script& s) {
      Strings kinds;
      for (const auto& request : s.requests) {
        const Json parsed = Json::parse(request, nullptr, false);
        if (parsed.is_object() && parsed.contains("event"))
          kinds.push_back(parsed["event"]["kind"]);
      }
      return kinds;
    });
  }

  Strings descriptorsIntoRoot() const {
    Strings found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = fs::read_symlink(entry.path(), error);
      if (!error && target.string().starts_with(root.string())) found.push_back(target.string());
    }
    return found;
  }

  // The flows released every catalog hold, their stages and what they
  // pinned.
  void expectNothingHeld() {
    EXPECT_EQ(outstandingHolds(), (std::map<std::string, int>{}));
    EXPECT_EQ(pinnedBytes(), pinnedBefore);
    EXPECT_TRUE(stagingEmpty());
  }

  bool stagingEmpty() const {
    const fs::path staging = root / "library" / "staging";
    return !fs::exists(staging) || fs::is_empty(staging);
  }

  std::deque<Pet> pets;
  int64_t pinnedBefore = 0;
};

TEST_F(PreparationFlowServiceTest, APetGoesFromItsServerStateToAPresentedCatalog) {
  Pet& pet = addPet(101);
  start(pet);
  ASSERT_TRUE(prepareToTheEnd());

  EXPECT_EQ(pet.answers, std::vector<bool>{true});
  ASSERT_FALSE(pet.phases.empty());
  EXPECT_EQ(pet.phases.front(), Phase::preparing);
  EXPECT_EQ(pet.phases.back(), Phase::active);
  ASSERT_FALSE(pet.presented.empty());
  EXPECT_EQ(pet.session->activeCatalog, pet.presented.back());
  // The world answered "processing" first: the flow waited.
  EXPECT_TRUE(std::any_of(clock.delays.begin(), clock.delays.end(),
                          [](auto delay) { return delay < 192s; }));

  // The last install holds every clip the planner asked the server for.
  std::set<std::string> asked;
  for (const auto& request : requestsTo(kPreparePath)) {
    const Json ids = Json::parse(request.body)["video_ids"];
    EXPECT_GE(ids.size(), 1u);
    EXPECT_LE(ids.size(), 16u);
    for (const auto& id : ids) asked.insert(id.get<std::string>());
  }
  const auto installs = commandsNamed("install");
  ASSERT_FALSE(installs.empty());
  std::set<std::string> installed;
  for (const auto& clip : installs.back()["catalog"]["clips"]) installed.insert(clip["videoId"]);
  EXPECT_EQ(installed, asked);
  EXPECT_EQ(requestsTo(kStatePath).size(), 1u);
  EXPECT_GE(requestsTo(kCatalogPath).size(), 1u);
  // Each file fetched once.
  std::multiset<std::string> fetched;
  for (const auto& request : service_->requests()) {
    if (request.path.starts_with("/files/") || request.path.starts_with("/media/")) {
      fetched.insert(request.path);
    }
  }
  for (const auto& path : fetched) EXPECT_EQ(fetched.count(path), 1u) << path;

  // The next poll finds the cache complete and current.
  const size_t catalogs = requestsTo(kCatalogPath).size();
  const size_t events = plannerEvents();
  clock.clock.advance(288s);
  ASSERT_TRUE(runUntil([&] { return requestsTo(kStatePath).size() == 2; }));
  ASSERT_TRUE(prepareToTheEnd());
  EXPECT_EQ(requestsTo(kCatalogPath).size(), catalogs);
  EXPECT_EQ(plannerEvents(), events);
  EXPECT_EQ(pet.answers, std::vector<bool>{true});
  EXPECT_EQ(pet.session->phase(), Phase::active);

  pet.session->stop();
  pet.runtime.reset();
  settle();
  expectNothingHeld();
  // Nothing the flow touched stays open once the library is closed.
  finish(repository->close());
  EXPECT_EQ(descriptorsIntoRoot(), Strings{});
}

TEST_F(PreparationFlowServiceTest, ThreePetsShareTwoRequestsAndTwoDownloadsAtATime) {
  for (const int64_t character : kPets) addPet(character);
  for (auto& pet : pets) start(pet);
  ASSERT_TRUE(prepareToTheEnd());
  for (const auto& pet : pets) {
    SCOPED_TRACE(pet.character);
    EXPECT_EQ(pet.answers, std::vector<bool>{true});
    EXPECT_EQ(pet.session->phase(), Phase::active);
  }
  EXPECT_LE(service_->mostInFlight("companion"), 2u);
  EXPECT_LE(service_->mostInFlight("files"), 2u);
  for (auto& pet : pets) pet.session->stop();
  for (auto& pet : pets) pet.runtime.reset();
  settle();
  EXPECT_EQ(outstandingHolds(), (std::map<std::string, int>{}));
  EXPECT_TRUE(stagingEmpty());
}

// Faults of the service at each kind of step, through its own queue of
// scripted replies: what the session shows, and that the flow released
// its stage and every hold whatever happened.
TEST_F(PreparationFlowServiceTest, ServiceFaultsAtEachStep) {
  const auto firstVideo = [](int64_t pet) { return original(pet)->clips.front().videoPath; };
  struct Case {
    const char* name;
    std::function<void()> fault;
    Phase phase;
    std::vector<bool> answers;
    bool staged;
    bool failedClip = false;
  };
  // The first case downloads; later ones find the files in the library.
  const Case cases[] = {
      {"a file that is gone fails only its clip",
       [&] { service_->script(firstVideo(103), local_service::Step::reply(404, "")); },
       Phase::active,
       {true},
       true,
       true},
      {"catalog server error",
       [] { service_->script(kCatalogPath, local_service::Step::reply(500, "{}")); },
       Phase::failed,
       {false},
       false},
      {"prepare server error",
       [] { service_->script(kPreparePath, local_service::Step::reply(500, "{}")); },
       Phase::failed,
       {false},
       true},
      {"prepare denied",
       [] { service_->script(kPreparePath, local_service::Step::reply(403, R"({"code":403})")); },
       Phase::idle,
       {false},
       true},
  };
  int revision = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A revision of its own, so that no case finds the last one's content
    // current.
    service_->companions().editState(103, {{"revision", "fault-" + std::to_string(++revision)}});
    test_engine::reset();
    pets.clear();
    Pet& pet = addPet(103);
    c.fault();
    start(pet);
    ASSERT_TRUE(runUntil(
        [&] {
          return !pet.session->hasPrepareTask() && pet.session->drainingCount() == 0 &&
                 (pet.session->hasTimer() || pet.session->phase() == Phase::idle);
        },
        30s));
    settle();
    EXPECT_EQ(pet.session->phase(), c.phase);
    EXPECT_EQ(pet.answers, c.answers);
    EXPECT_EQ(commandsNamed("release_stage").size(), c.staged ? 1u : 0u);
    const auto events = plannerEventKinds();
    EXPECT_EQ(std::count(events.begin(), events.end(), "failed"), c.failedClip ? 1 : 0);
    pet.session->stop();
    pet.runtime.reset();
    settle();
    expectNothingHeld();
  }
}

TEST_F(PreparationFlowServiceTest, ShutdownDuringASlowDownloadReleasesBeforeItReturns) {
  Pet& pet = addPet(103);
  const auto served = *service_->companions().pet(103);
  auto gate = std::make_shared<local_service::Gate>();
  for (const auto& clip : served.clips) {
    auto step = local_service::Step::pass();
    step.gate = gate;
    service_->script(clip.videoPath, step);
  }
  start(pet);
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }, 30s));
  ASSERT_TRUE(runUntil([&] { return !commandsNamed("reserve").empty(); }));
  pet.session->shutdown();
  EXPECT_EQ(pet.answers, std::vector<bool>{false});
  finish(pet.session->finishShutdown());
  // Released before finishShutdown returned.
  EXPECT_FALSE(commandsNamed("release_stage").empty());
  expectNothingHeld();
  gate->release();
}

// A bounded, seeded run of what a user and the system do to the pets, with
// a service that is slow and drops connections and a host that accepts,
// refuses, answers late or never.
TEST_F(PreparationFlowServiceTest, StressOfLifecyclesLeavesNothingBehind) {
  // KELBO_STRESS_SEED replays a run.
  const char* replay = std::getenv("KELBO_STRESS_SEED");
  const auto seed = replay ? static_cast<unsigned>(std::stoul(replay)) : std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const int64_t character : kPets) addPet(character);
  std::vector<std::vector<std::function<void(bool)>>> late(pets.size());
  std::vector<int> hostMood(pets.size(), 0);
  for (size_t index = 0; index < pets.size(); ++index) {
    Pet& pet = pets[index];
    auto real = pet.session->present;
    pet.session->present = [&, index, real](auto token, std::string catalog, uint64_t epoch,
                                            std::function<void(bool)> reply) {
      switch (hostMood[index]) {
        case 0:
          real(token, catalog, epoch, reply);
          break;
        case 1:
          reply(false);
          break;
        case 2:
          late[index].push_back(reply);
          break;
        default:
          break;  // never answers
      }
    };
  }
  // How often each start's completion was called.
  std::deque<int> answers;
  const auto startPet = [&](size_t index) {
    int& calls = answers.emplace_back(0);
    pets[index].session->start(pets[index].character, [&calls](bool) { ++calls; });
  };
  const auto answeredAtMostOnce = [&] {
    return std::all_of(answers.begin(), answers.end(), [](int calls) { return calls <= 1; });
  };
  std::vector<bool> online(pets.size(), true);
  std::vector<bool> asleep(pets.size(), false);
  for (int step = 0; step < 120; ++step) {
    const size_t index = random() % pets.size();
    Pet& pet = pets[index];
    auto& session = *pet.session;
    switch (random() % 12) {
      case 0:
      case 1:
        startPet(index);
        break;
      case 2:
        session.stop();
        break;
      case 3:
        session.setSuspended(!session.suspended);
        break;
      case 4:
        session.check();
        break;
      case 5:
        hostMood[index] = random() % 4;
        for (auto& reply : late[index]) reply(random() % 2);
        late[index].clear();
        break;
      case 6: {
        service_->script(kPreparePath, local_service::Step::drop());
        const auto clips = original(pet.character)->clips;
        service_->script(clips[random() % clips.size()].videoPath, local_service::Step::drop());
        break;
      }
      case 7:
        service_->script(kCatalogPath, [] {
          auto slow = local_service::Step::pass();
          slow.delay = 50ms;
          return slow;
        }());
        break;
      case 8:
        online[index] = !online[index];
        pet.network->report(online[index]);
        break;
      case 9:
        asleep[index] = !asleep[index];
        pet.activity->report(asleep[index]);
        break;
      case 10:
        // A new revision on the server: the next check re-targets.
        service_->companions().editState(
            pet.character,
            {{"revision", std::to_string(pet.character) + "-r" + std::to_string(step)}});
        session.check();
        break;
      default:
        clock.clock.advance(std::chrono::seconds(random() % 40));
        break;
    }
    runUntil([] { return false; }, std::chrono::milliseconds(random() % 30));
    ASSERT_TRUE(answeredAtMostOnce());
  }
  for (auto& pet : pets) pet.session->stop();
  for (auto& pet : pets) finish(pet.session->finishShutdown());
  EXPECT_TRUE(std::all_of(answers.begin(), answers.end(), [](int calls) { return calls == 1; }));
  for (auto& pet : pets) pet.runtime.reset();
  settle();
  expectNothingHeld();
}

// The library's folder on a small volume of its own.
class PreparationOnASmallVolume : public PreparationFlowServiceTest {
 protected:
  void SetUp() override {
    delegated_ = test_support::SmallVolume::delegated();
    if (delegated_) return;
    if (!volume.mount()) std::exit(test_support::SmallVolume::kNoTmpfs);
    PreparationFlowServiceTest::SetUp();
  }

  void TearDown() override {
    if (delegated_) return;
    PreparationFlowServiceTest::TearDown();
    // The repository may use what a restart made, which goes first.
    repository.reset();
    volume.unmount();
  }

  void fill(uint64_t headroom = 0) const { volume.fill(headroom); }
  uint64_t freeBytes() const { return volume.freeBytes(); }
  void giveRoomBack() const { volume.giveRoomBack(); }
  // Frees exactly what the pet asks for, and no more.
  void freeWhatIsAsked(const RemoteCompanionSession& session) const {
    const auto& refusal = session.storageRefusal();
    ASSERT_TRUE(refusal);
    fill(freeBytes() + refusal->neededBytes());
  }

  // The least the world's pet takes on the volume for `videos`: each file
  // of its clips twice, the manifest included (downloaded into the stage,
  // then copied by the install).
  static uint64_t contentBytes(int64_t pet, const std::set<std::string>& videos) {
    uint64_t bytes = 0;
    const fs::path assets =
        fs::path(KELBO_LOCAL_SERVICE_WORLD) / "companions" / std::to_string(pet) / "assets";
    for (const std::string& video : videos) {
      for (const auto& file : fs::directory_iterator(assets / video)) bytes += 2 * file.file_size();
    }
    return bytes;
  }

  // The floor and the least the pets' videos take, and how much more the
  // need of pets may count: whole blocks a file, a folder and the library's
  // records a clip, the growth of the library's index once, and what the
  // program may write while the user frees room.
  static std::pair<uint64_t, uint64_t> neededRange(
      const std::map<int64_t, std::set<std::string>>& videosOfPets) {
    uint64_t least = engine_bridge::kLibraryFreeSpaceFloor;
    uint64_t slack = engine_bridge::kLibraryIndexGrowth + engine_bridge::kOwnWritesAllowance;
    for (const auto& [pet, videos] : videosOfPets) {
      least += contentBytes(pet, videos);
      slack += videos.size() * 12 * 4096;
    }
    return {least, least + slack};
  }

  // The videos of the pet's installed catalog.
  std::set<std::string> installedVideos(int64_t pet) {
    const auto cached = finish(repository->cached(kAccount, pet, "production"));
    if (!cached) return {};
    finish(repository->unpin(cached->catalog));
    return {cached->videos.begin(), cached->videos.end()};
  }

  // Every video the server was asked to prepare.
  std::set<std::string> askedVideos() const {
    std::set<std::string> asked;
    for (const auto& request : requestsTo(kPreparePath)) {
      const Json body = Json::parse(request.body);
      for (const auto& id : body["video_ids"]) asked.insert(id);
    }
    return asked;
  }

  void stop(Pet& pet) {
    pet.session->stop();
    pet.runtime.reset();
    settle();
  }

  // The program starts again over the same folder, turned read-only while
  // it was not running (a volume with files open for writing will not
  // turn): the pets, the content library, its repository and the session
  // factory are new.
  void restartReadOnly() {
    for (auto& pet : pets) stop(pet);
    pets.clear();
    factory.reset();
    settle();
    ASSERT_TRUE(runUntil([&] { return repository.use_count() == 1; }));
    finish(repository->close());
    volume.remount(MS_RDONLY, "size=2g");
    restarted_ = std::make_unique<Restarted>(root, tls());
    repository = std::make_shared<content::CompanionResourceRepository>(restarted_->library,
                                                                        restarted_->downloader);
    factory = std::make_unique<PreparationSessionFactory>(PreparationSessionFactory::Shared{
        api, repository, &clock, app_base::AppConfiguration::Channel::production,
        &test_engine::api()});
  }

  // Starts the pet until its flow failed at least once and waits again.
  void startUntilItWaits(Pet& pet) {
    start(pet);
    ASSERT_TRUE(
        runUntil([&] { return !pet.session->hasPrepareTask() && pet.session->hasTimer(); }, 30s));
    settle();
  }

  // Starts the pets and prepares, moving the virtual clock over the waits
  // of their flows (not over the looks of those that wait already, which
  // would leave the others' downloads no time), until every one waits for
  // room.
  bool startUntilAllWait(const std::vector<Pet*>& waiting) {
    for (Pet* pet : waiting) start(*pet);
    const auto allWait = [&] {
      return std::ranges::all_of(waiting, [](const Pet* pet) {
        return pet->session->waitsForStorage() && !pet->session->hasPrepareTask();
      });
    };
    size_t seen = 0;
    for (int round = 0; round < 100 && !allWait(); ++round) {
      if (!runUntil([&] { return allWait() || flowWaitSince(seen) > 0s; }, 30s)) return false;
      const auto wait = flowWaitSince(seen);
      seen = clock.delays.size();
      advanceInSteps(wait);
    }
    settle();
    return allWait();
  }

  // Moves the clock in steps shorter than the pets' looks lie apart: the
  // looks a long move passes are each taken at their own step, and the
  // pets keep looking at moments apart.
  void advanceInSteps(platform::async::Duration span) {
    for (platform::async::Duration passed{}; passed < span; passed += kStep) {
      clock.clock.advance(std::min(kStep, span - passed));
      settle();
    }
  }

  // Lets `span` pass in steps, and lets whatever a step started (a pet
  // back, its download and install) end before the next step, moving the
  // clock over the waits of flows only: a pet that looks later sees what
  // those before it wrote.
  // `observe` is called as soon as the clock moved, before anything ran
  // since, and at the end of each step.
  void passTime(platform::async::Duration span, const std::function<void()>& observe = {}) {
    const auto idle = [&] {
      return std::ranges::all_of(pets, [](const Pet& pet) {
        return !pet.session->hasPrepareTask() && !pet.session->hasStateTask();
      });
    };
    for (platform::async::Duration passed{}; passed < span; passed += kStep) {
      // A flow may arm its wait while the step is taken.
      size_t seen = clock.delays.size();
      clock.clock.advance(kStep);
      if (observe) observe();
      for (int round = 0;; ++round) {
        ASSERT_LT(round, 100);
        settle();
        if (idle()) break;
        ASSERT_TRUE(runUntil([&] { return idle() || flowWaitSince(seen) > 0s; }, 30s));
        const auto wait = flowWaitSince(seen);
        seen = clock.delays.size();
        advanceInSteps(wait);
      }
      if (observe) observe();
    }
  }

  // Lets the sessions look at their volume once more and prepares to the
  // end: the pets come back at that look, without a new start and before
  // any back-off.
  void expectBackOnceTheVolumeTakesWrites(const std::vector<Pet*>& back) {
    struct Seen {
      std::vector<bool> answers;
      size_t presented;
    };
    std::vector<Seen> before;
    for (const Pet* pet : back) before.push_back({pet->answers, pet->presented.size()});
    clock.clock.advance(RemoteCompanionSession::kStorageLook);
    ASSERT_TRUE(runUntil(
        [&] {
          return std::ranges::all_of(back, [](const Pet* pet) {
            return pet->session->hasStateTask() || pet->session->hasPrepareTask();
          });
        },
        30s));
    ASSERT_TRUE(prepareToTheEnd());
    for (size_t i = 0; i < back.size(); ++i) {
      const Pet& pet = *back[i];
      SCOPED_TRACE(pet.character);
      EXPECT_EQ(pet.session->phase(), Phase::active);
      EXPECT_FALSE(pet.session->storageRefusal());
      EXPECT_EQ(pet.answers, before[i].answers);
      EXPECT_GT(pet.presented.size(), before[i].presented);
    }
  }
  void expectBackOnceTheVolumeTakesWrites(Pet& pet) { expectBackOnceTheVolumeTakesWrites({&pet}); }

  // What the repository of the program started again uses; the first
  // repository closed its own.
  struct Restarted {
    Restarted(const fs::path& root, const QSslConfiguration& tls)
        : library(root, test_engine::api()), downloader(tls, {}) {}
    engine_bridge::ContentLibrary library;
    content::CompanionFileDownloader downloader;
  };

  static constexpr platform::async::Duration kStep = 250ms;
  bool delegated_ = false;
  const test_support::SmallVolume volume{root};
  std::unique_ptr<Restarted> restarted_;
};

// An installed pet starts again and plays on a full volume, and on one with
// room above the library's free-space floor but not for another pet's
// download; that pet says how much must be freed and where (its clips are
// not the planner's failures), is looked after without asking the service
// while the volume still refuses, and is prepared once the room is back,
// without a restart.
TEST_F(PreparationOnASmallVolume, InstalledPetsPlayAndTheOthersSayWhyTheyWait) {
  if (delegated_) return;
  Pet& installed = addPet(101);
  start(installed);
  ASSERT_TRUE(prepareToTheEnd());
  ASSERT_EQ(installed.answers, std::vector<bool>{true});
  stop(installed);

  struct Case {
    const char* name;
    uint64_t headroom;
    int64_t pet;
  };
  // The second pet's clips take more than the room above the floor.
  const Case cases[] = {
      {"full", 0, 102},
      {"short of the download", engine_bridge::kLibraryFreeSpaceFloor + 160 * 1024, 103}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.headroom);
    installed.answers.clear();
    start(installed);
    ASSERT_TRUE(prepareToTheEnd());
    EXPECT_EQ(installed.answers, std::vector<bool>{true});
    EXPECT_EQ(installed.session->phase(), Phase::active);

    Pet& waiting = addPet(c.pet);
    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 2; ++attempt) startUntilItWaits(waiting);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Said once, not at every attempt.
    const std::string line = "pet " + std::to_string(c.pet) + " cannot be prepared: free ";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(waiting.answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(waiting.session->phase(), Phase::failed);
    const auto& refusal = waiting.session->storageRefusal();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind(), engine_bridge::StorageRefusal::Kind::space);
    EXPECT_EQ(refusal->folder(), root);
    EXPECT_GT(refusal->neededBytes(), 0u);
    EXPECT_EQ(freeBytes() > engine_bridge::kLibraryFreeSpaceFloor, c.headroom > 0);
    const Strings events = plannerEventKinds();
    EXPECT_EQ(std::count(events.begin(), events.end(), "failed"), 0);

    // The volume still refuses: looking at it changes nothing.
    clock.clock.advance(RemoteCompanionSession::kStorageLook);
    settle();
    EXPECT_FALSE(waiting.session->hasStateTask() || waiting.session->hasPrepareTask());

    giveRoomBack();
    expectBackOnceTheVolumeTakesWrites(waiting);
    stop(installed);
  }
}

// At no free byte the pet asks for the floor and everything it still
// needs, not the floor alone nor its next clip: room made once for that
// lets the whole pet install without asking again. While it waits it is
// looked after by the volume's watch, not by retries, and the amount told
// follows what is freed.
TEST_F(PreparationOnASmallVolume, TheAmountAskedIsTheFloorAndTheWholePetsNeed) {
  if (delegated_) return;
  fill();
  Pet& pet = addPet(103);
  startUntilItWaits(pet);
  EXPECT_TRUE(pet.session->waitsForStorage());
  const auto& refusal = pet.session->storageRefusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), engine_bridge::StorageRefusal::Kind::space);
  const uint64_t whole = freeBytes() + refusal->neededBytes();

  // Freed in part: the pet still waits, asking for the rest.
  fill(freeBytes() + refusal->neededBytes() / 2);
  clock.clock.advance(RemoteCompanionSession::kStorageLook);
  settle();
  EXPECT_TRUE(pet.session->waitsForStorage());
  EXPECT_FALSE(pet.session->hasStateTask() || pet.session->hasPrepareTask());
  ASSERT_TRUE(pet.session->storageRefusal());
  EXPECT_EQ(freeBytes() + pet.session->storageRefusal()->neededBytes(), whole);
  // Its state's poll asks the state, not the catalog for a new try.
  const size_t catalogs = requestsTo(kCatalogPath).size();
  const size_t states = requestsTo(kStatePath).size();
  clock.clock.advance(300s);
  ASSERT_TRUE(runUntil([&] { return requestsTo(kStatePath).size() > states; }, 30s));
  ASSERT_TRUE(runUntil([&] { return !pet.session->hasStateTask(); }, 30s));
  settle();
  EXPECT_EQ(requestsTo(kCatalogPath).size(), catalogs);
  EXPECT_TRUE(pet.session->waitsForStorage());
  EXPECT_FALSE(pet.session->hasPrepareTask());

  freeWhatIsAsked(*pet.session);
  ::testing::internal::CaptureStderr();
  expectBackOnceTheVolumeTakesWrites(pet);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("cannot be prepared"), std::string::npos);
  EXPECT_FALSE(pet.session->waitsForStorage());
  // Every clip the planner wanted is installed, and was counted.
  const std::set<std::string> installed = installedVideos(103);
  EXPECT_EQ(installed, askedVideos());
  const auto [least, most] = neededRange({{103, installed}});
  EXPECT_GE(whole, least);
  EXPECT_LE(whole, most);
}

// Three pets wait on a volume a little above the floor: every card asks
// for the room that brings all three back, and that room, freed once, does
// (a pet that came back first took none of the others' room). It is what
// their clips take, with the growth of the library's index counted once.
TEST_F(PreparationOnASmallVolume, RoomFreedOnceForWhatTheCardsAskBringsEveryWaitingPetBack) {
  if (delegated_) return;
  fill(engine_bridge::kLibraryFreeSpaceFloor + 300 * 1024);
  std::vector<Pet*> waiting;
  for (const int64_t character : kPets) waiting.push_back(&addPet(character));
  ASSERT_TRUE(startUntilAllWait(waiting));
  // Every pet has looked at the volume since the last one began to wait.
  clock.clock.advance(RemoteCompanionSession::kStorageLook);
  settle();
  std::set<uint64_t> asked;
  for (const Pet* pet : waiting) {
    ASSERT_TRUE(pet->session->storageRefusal());
    asked.insert(pet->session->storageRefusal()->neededBytes());
  }
  EXPECT_EQ(asked.size(), 1u);
  const uint64_t whole = freeBytes() + *asked.begin();

  freeWhatIsAsked(*pets.front().session);
  ::testing::internal::CaptureStderr();
  expectBackOnceTheVolumeTakesWrites(waiting);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("cannot be prepared"), std::string::npos);
  std::map<int64_t, std::set<std::string>> installed;
  for (const int64_t character : kPets) installed[character] = installedVideos(character);
  const auto [least, most] = neededRange(installed);
  EXPECT_GE(whole, least);
  EXPECT_LE(whole, most);
}

// Pets begin waiting some seconds apart, as a user starts them, and one is
// stopped and started again while it waits: freeing once what their cards
// show brings all of them back at the first look, whichever looks first,
// though the first back writes its content and the index before the others
// look. None asks again.
TEST_F(PreparationOnASmallVolume, PetsThatBeganWaitingApartComeBackTogether) {
  if (delegated_) return;
  fill(engine_bridge::kLibraryFreeSpaceFloor + 300 * 1024);
  std::vector<Pet*> waiting;
  // Wanted pets that showed as failed while not waiting: a card would say
  // they are unavailable.
  std::set<int64_t> shownFailed;
  const auto noteFailed = [&] {
    for (const Pet* pet : waiting) {
      const RemoteCompanionSession& session = *pet->session;
      if (session.character() && session.phase() == Phase::failed && !session.waitsForStorage()) {
        shownFailed.insert(pet->character);
      }
    }
  };
  for (const int64_t character : kPets) {
    Pet& pet = addPet(character);
    waiting.push_back(&pet);
    QObject::connect(pet.session.get(), &RemoteCompanionSession::changed, noteFailed);
    ASSERT_TRUE(startUntilAllWait({waiting.back()}));
    passTime(2500ms, noteFailed);
  }
  stop(*waiting[1]);
  passTime(1s, noteFailed);
  ASSERT_TRUE(startUntilAllWait({waiting[1]}));
  passTime(RemoteCompanionSession::kStorageLook, noteFailed);
  std::set<uint64_t> asked;
  for (const Pet* pet : waiting) {
    ASSERT_TRUE(pet->session->waitsForStorage());
    ASSERT_TRUE(pet->session->storageRefusal());
    asked.insert(pet->session->storageRefusal()->neededBytes());
  }
  EXPECT_EQ(asked.size(), 1u);

  // The program writes a little after the cards were read; the user frees
  // what they said.
  const uint64_t freeWhenRead = freeBytes();
  {
    std::ofstream log(root / "program-writes");
    log << std::string(64 * 1024, 'x');
  }
  fill(freeWhenRead - 64 * 1024 + *asked.begin());
  ::testing::internal::CaptureStderr();
  // When each pet stopped waiting: at the same moment for all.
  std::map<int64_t, int> backAt;
  int moment = 0;
  passTime(RemoteCompanionSession::kStorageLook, [&] {
    ++moment;
    noteFailed();
    for (const Pet* pet : waiting) {
      if (!pet->session->waitsForStorage()) backAt.try_emplace(pet->character, moment);
    }
  });
  ASSERT_EQ(backAt.size(), waiting.size());
  EXPECT_TRUE(std::ranges::all_of(backAt, [&](const auto& back) {
    return back.second == backAt.begin()->second;
  })) << ::testing::PrintToString(backAt);
  ASSERT_TRUE(prepareToTheEnd());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("cannot be prepared"), std::string::npos);
  for (const Pet* pet : waiting) {
    SCOPED_TRACE(pet->character);
    EXPECT_EQ(pet->session->phase(), Phase::active);
    EXPECT_FALSE(pet->session->storageRefusal());
  }
  EXPECT_EQ(shownFailed, std::set<int64_t>{});
}

// A pet whose catalog is partly installed asks only for the rest: the
// clips installed first are not asked for again, those only staged are
// (the stage goes with the flow that the volume stopped).
TEST_F(PreparationOnASmallVolume, WhatIsInstalledIsNotAskedForAgain) {
  if (delegated_) return;
  const std::string late = "stand-loop-1";
  local_service::CompanionPet edited = *original(103);
  const auto held = std::find_if(edited.clips.begin(), edited.clips.end(),
                                 [&](const auto& clip) { return clip.record["video_id"] == late; });
  ASSERT_NE(held, edited.clips.end());
  held->processing = 1000;
  service_->companions().put(103, edited);
  Pet& pet = addPet(103);
  start(pet);
  ASSERT_TRUE(runUntil([&] { return !pet.presented.empty(); }, 30s));
  settle();
  const std::set<std::string> first = installedVideos(103);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(first.contains(late));

  fill();
  held->processing = 0;
  service_->companions().put(103, edited);
  ASSERT_TRUE(prepareToTheEnd());
  ASSERT_TRUE(pet.session->waitsForStorage());
  const auto& refusal = pet.session->storageRefusal();
  ASSERT_TRUE(refusal);
  const uint64_t whole = freeBytes() + refusal->neededBytes();

  freeWhatIsAsked(*pet.session);
  expectBackOnceTheVolumeTakesWrites(pet);
  const std::set<std::string> installed = installedVideos(103);
  EXPECT_EQ(installed, askedVideos());
  EXPECT_TRUE(installed.contains(late));
  std::set<std::string> rest;
  std::ranges::set_difference(installed, first, std::inserter(rest, rest.end()));
  const auto [least, most] = neededRange({{103, rest}});
  EXPECT_GE(whole, least);
  EXPECT_LE(whole, most);
}

// The volume fills while a clip downloads: the write's refusal is the
// pet's reason, not a failed clip, and the pet is prepared once the room
// is back.
TEST_F(PreparationOnASmallVolume, ADownloadThatMeetsAFullVolumeSaysWhy) {
  if (delegated_) return;
  Pet& pet = addPet(103);
  auto gate = std::make_shared<local_service::Gate>();
  auto held = local_service::Step::pass();
  held.gate = gate;
  service_->script(original(103)->clips.front().videoPath, held);
  start(pet);
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }, 30s));
  fill();
  gate->release();
  ASSERT_TRUE(
      runUntil([&] { return !pet.session->hasPrepareTask() && pet.session->hasTimer(); }, 30s));
  settle();
  EXPECT_EQ(pet.answers, std::vector<bool>{false});
  EXPECT_EQ(pet.session->phase(), Phase::failed);
  const auto& refusal = pet.session->storageRefusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), engine_bridge::StorageRefusal::Kind::space);
  const Strings events = plannerEventKinds();
  EXPECT_EQ(std::count(events.begin(), events.end(), "failed"), 0);

  giveRoomBack();
  expectBackOnceTheVolumeTakesWrites(pet);
}

// The program starts over a read-only folder: the installed pet plays; a
// pet that needs a download says that the folder is read-only, and is
// prepared as soon as the folder takes writes again.
TEST_F(PreparationOnASmallVolume, OnAReadOnlyFolderInstalledPetsPlayAndTheOthersSayWhy) {
  if (delegated_) return;
  Pet& first = addPet(101);
  start(first);
  ASSERT_TRUE(prepareToTheEnd());
  ASSERT_EQ(first.answers, std::vector<bool>{true});

  restartReadOnly();
  Pet& installed = addPet(101);
  start(installed);
  ASSERT_TRUE(prepareToTheEnd());
  EXPECT_EQ(installed.answers, std::vector<bool>{true});
  EXPECT_EQ(installed.session->phase(), Phase::active);
  EXPECT_FALSE(installed.presented.empty());

  Pet& waiting = addPet(102);
  startUntilItWaits(waiting);
  EXPECT_EQ(waiting.answers, std::vector<bool>{false});
  EXPECT_EQ(waiting.session->phase(), Phase::failed);
  const auto& refusal = waiting.session->storageRefusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), engine_bridge::StorageRefusal::Kind::readOnly);
  EXPECT_EQ(refusal->folder(), root);
  EXPECT_EQ(std::string(refusal->what()), root.string() + " is read-only");

  giveRoomBack();
  expectBackOnceTheVolumeTakesWrites(waiting);
}

}  // namespace
}  // namespace preparation

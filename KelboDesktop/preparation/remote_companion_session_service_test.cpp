// The session against the local service's companion world over real HTTPS,
// the real repository over the engine's content library in a temporary
// folder (its commands recorded by the engine seam), the real planner and a
// host that opens a runtime on the library token. Each scenario ends with
// every catalog hold returned.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "companions.h"
#include "content/companion_content_api.h"
#include "content/companion_resource_repository.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/runtime_bridge.h"
#include "local_service.h"
#include "preparation/preparation_service_fixture.h"
#include "preparation/preparation_test_support.h"
#include "preparation/remote_companion_session.h"
#include "testing/event_loop.h"

namespace preparation {
namespace {

namespace fs = std::filesystem;
using engine_bridge::test_engine::Script;
using platform::async::CancellationToken;
using platform::json::Json;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;
using Phase = RemoteCompanionSession::Phase;
using namespace std::chrono_literals;

using test_support::kPet;

using test_support::commands;
using test_support::outstandingHolds;

using test_support::ScriptedActivity;
using test_support::ScriptedConnectivity;

class RemoteCompanionSessionServiceTest : public test_support::PreparationServiceTest {
 protected:
  void SetUp() override {
    PreparationServiceTest::SetUp();
    auto observer = std::make_unique<ScriptedConnectivity>();
    connectivity = observer.get();
    auto resting = std::make_unique<ScriptedActivity>();
    activity = resting.get();
    auto planner =
        std::make_shared<engine_bridge::CoreCompanionEngine>(engine_bridge::test_engine::api());
    engine = planner;
    RemoteCompanionSession::Collaborators collaborators{
        api,          repository,         planner, std::move(observer),
        "production", std::move(resting), &clock,  {}};
    session = std::make_unique<RemoteCompanionSession>(std::move(collaborators));
    session->revoked = [this] { ++revocations; };
    session->begin(kAccount);
  }
  void TearDown() override {
    runtime.reset();
    session.reset();
    // The session's tasks end once their planner calls return.
    ASSERT_TRUE(runUntil([&] { return engine.expired(); }));
    PreparationServiceTest::TearDown();
  }

  // Installs the pet's first loop clip from the world's catalog, as an
  // earlier run would have left it.
  void installContent() {
    const auto served = *service_->companions().pet(kPet);
    content::RemoteCompanionCatalog catalog;
    catalog.state = platform::json::decode<content::RemoteCompanionState>(served.state);
    const local_service::CompanionClip* loop = nullptr;
    for (const auto& clip : served.clips) {
      catalog.clips.push_back(platform::json::decode<content::RemoteCompanionClip>(clip.record));
      if (!loop && clip.record.at("kind") == "loop") loop = &clip;
    }
    ASSERT_TRUE(loop);
    content::RemoteCompanionResource resource;
    resource.video_id = loop->record.at("video_id");
    resource.variant_id = loop->variant;
    resource.source_revision = loop->sourceRevision;
    resource.status = "ready";
    resource.manifest_url = service_->origin() + loop->manifestPath;
    resource.video_url = service_->origin() + loop->videoPath;
    resource.poster_url = service_->origin() + loop->posterPath;
    auto installation = finish(repository->begin(kAccount, catalog));
    installation = finish(repository->receive(resource, installation, {}));
    installed = finish(repository->install(installation, resource.video_id));
    finish(repository->finish(installation));
    finish(repository->unpin(installed));
  }

  // The host: opens a runtime on the token and answers true on "loaded"
  // with the catalog it was asked for.
  void hostOpensRuntime() {
    session->present = [this](std::shared_ptr<engine_bridge::LibraryToken> library,
                              std::string catalog, uint64_t, std::function<void(bool)> reply) {
      presented.push_back(catalog);
      app_base::AppConfiguration configuration;
      configuration.bundleIdentifier = "app.kelbo.preparation-tests";
      const app_base::LaunchOptions options(configuration, {}, fs::path(KELBO_RESOURCE_DIR),
                                            scratchPath());
      runtime = engine_bridge::RuntimeBridge::open(options, 1, "", library, catalog,
                                                   engine_bridge::test_engine::api());
      runtime->setOnMessage([this, catalog, reply](const engine_bridge::RuntimeMessage& message) {
        if (message.type != "loaded" || answered) return;
        answered = true;
        reply(runtime->catalog() == catalog);
      });
    };
  }

  void startPet() {
    session->start(kPet, [this](bool result) { answers.push_back(result); });
  }

  size_t stateRequests() const {
    size_t count = 0;
    for (const auto& request : service_->requests()) count += request.path == kStatePath;
    return count;
  }

  std::weak_ptr<engine_bridge::CoreCompanionEngine> engine;
  ScriptedConnectivity* connectivity = nullptr;
  ScriptedActivity* activity = nullptr;
  std::unique_ptr<RemoteCompanionSession> session;
  std::shared_ptr<engine_bridge::RuntimeBridge> runtime;
  std::string installed;
  std::vector<std::string> presented;
  std::vector<bool> answers;
  bool answered = false;
  int revocations = 0;
};

TEST_F(RemoteCompanionSessionServiceTest, StartedOfflineItPresentsTheCachedCatalog) {
  installContent();
  hostOpensRuntime();
  connectivity->report(false);
  const size_t requests = stateRequests();
  startPet();
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, 30s));
  EXPECT_EQ(presented, std::vector<std::string>{installed});
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(session->phase(), Phase::active);
  EXPECT_EQ(session->activeCharacter, kPet);
  EXPECT_EQ(stateRequests(), requests);  // offline: never asked
  ASSERT_TRUE(runUntil([&] { return !session->hasPrepareTask(); }));
  runtime.reset();
  settle();
  EXPECT_EQ(outstandingHolds(), (std::map<std::string, int>{}));
}

// A first state check that the network's loss cuts short, or that finds
// the service unreachable, ends in the same restore of the library's
// content; the link's return asks the server again.
TEST_F(RemoteCompanionSessionServiceTest, AFirstCheckCutShortRestoresTheCachedCatalog) {
  enum class Cut { networkLost, serviceUnreachable };
  for (const Cut cut : {Cut::networkLost, Cut::serviceUnreachable}) {
    SCOPED_TRACE(cut == Cut::networkLost ? "network lost" : "service unreachable");
    if (cut == Cut::networkLost) {
      installContent();
      hostOpensRuntime();
    }
    answers.clear();
    presented.clear();
    answered = false;
    session->stop();
    auto gate = std::make_shared<local_service::Gate>();
    local_service::Step held = local_service::Step::pass();
    held.gate = gate;
    // Unreachable, the request goes unanswered until the transport's
    // time-out.
    service_->script(kStatePath, held);
    const size_t requests = stateRequests();
    startPet();
    if (cut == Cut::networkLost) {
      ASSERT_TRUE(runUntil([&] { return stateRequests() > requests; }, 30s));
      connectivity->report(false);
    }
    ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, 30s));
    gate->release();
    EXPECT_EQ(presented, std::vector<std::string>{installed});
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(session->phase(), Phase::active);
    ASSERT_TRUE(runUntil([&] { return !session->hasPrepareTask(); }));
    if (cut == Cut::networkLost) {
      const size_t before = stateRequests();
      connectivity->report(true);
      // Answered (the poll is scheduled once the check ends), so that the
      // next round's held step cannot be taken by this request.
      ASSERT_TRUE(
          runUntil([&] { return stateRequests() == before + 1 && session->hasTimer(); }, 30s));
    }
  }
  session->stop();
  settle();
  ASSERT_TRUE(runUntil([&] { return session->drainingCount() == 0; }, 30s));
  runtime.reset();
  settle();
  EXPECT_EQ(outstandingHolds(), (std::map<std::string, int>{}));
}

TEST_F(RemoteCompanionSessionServiceTest, DenialRevokesOnceAndTheContentIsForgotten) {
  installContent();
  service_->script(kStatePath, local_service::Step::reply(403, R"({"code":403})"));
  const size_t requests = stateRequests();
  startPet();
  ASSERT_TRUE(runUntil([&] { return revocations > 0; }, 30s));
  settle();
  EXPECT_EQ(revocations, 1);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_FALSE(session->hasTimer());
  clock.clock.advance(1h);
  settle();
  EXPECT_EQ(stateRequests(), requests + 1);  // a denial ends polling
  session->shutdown();
  finish(session->finishShutdown());
  const Json forgotten = commands().back();
  EXPECT_EQ(forgotten.at("operation"), "forget_character");
  EXPECT_EQ(forgotten.at("account"), kAccount);
  EXPECT_EQ(forgotten.at("character"), kPet);
  EXPECT_FALSE(finish(repository->cached(kAccount, kPet, "production")).has_value());
  EXPECT_EQ(outstandingHolds(), (std::map<std::string, int>{}));
}

// A state asked while the desktop loaded is the pet's first check when it
// answered for the same account; otherwise the session asks itself, as it
// would have without it.
TEST_F(RemoteCompanionSessionServiceTest, AStateAskedAheadIsTakenOnceWhenItAnswered) {
  struct Case {
    const char* name;
    int64_t askedFor;
    bool refused;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"answered", kAccount, false, 1},
      {"refused by the service", kAccount, true, 2},
      {"asked for another account", kAccount + 1, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) service_->script(kStatePath, local_service::Step::reply(500, "{}"));
    const size_t before = stateRequests();
    auto ahead = std::make_shared<StateAhead>(api);
    ahead->ask(c.askedFor, {kPet});
    ASSERT_TRUE(runUntil([&] { return stateRequests() == before + 1; }, 30s));
    settle();
    auto planner =
        std::make_shared<engine_bridge::CoreCompanionEngine>(engine_bridge::test_engine::api());
    RemoteCompanionSession::Collaborators collaborators{
        api,          repository, planner, std::make_unique<ScriptedConnectivity>(),
        "production", nullptr,    &clock,  {},
        ahead};
    RemoteCompanionSession pet(std::move(collaborators));
    pet.begin(kAccount);
    pet.start(kPet, {});
    ASSERT_TRUE(runUntil([&] { return pet.target.has_value() && !pet.hasStateTask(); }, 30s));
    EXPECT_EQ(pet.target->character_id, kPet);
    EXPECT_EQ(stateRequests(), before + c.requests);
    // Taken once: a later check asks the service.
    EXPECT_FALSE(ahead->take(c.askedFor, kPet).has_value());
    pet.stop();
    settle();
  }
}

// A state asked ahead that finds the service unreachable is the first
// check's failure: the session does not wait out a second request before
// it goes on as offline.
TEST_F(RemoteCompanionSessionServiceTest,
       AStateAskedAheadThatFindsTheServiceUnreachableIsNotAskedAgain) {
  auto gate = std::make_shared<local_service::Gate>();
  local_service::Step held = local_service::Step::pass();
  held.gate = gate;
  // Unanswered until the transport's time-out.
  service_->script(kStatePath, held);
  const size_t before = stateRequests();
  auto ahead = std::make_shared<StateAhead>(api);
  ahead->ask(kAccount, {kPet});
  ASSERT_TRUE(runUntil([&] { return stateRequests() == before + 1; }, 30s));
  auto planner =
      std::make_shared<engine_bridge::CoreCompanionEngine>(engine_bridge::test_engine::api());
  RemoteCompanionSession::Collaborators collaborators{
      api,    repository, planner, std::make_unique<ScriptedConnectivity>(), "production", nullptr,
      &clock, {},         ahead};
  RemoteCompanionSession pet(std::move(collaborators));
  pet.begin(kAccount);
  pet.start(kPet, {});
  ASSERT_TRUE(runUntil([&] { return !pet.hasStateTask(); }, 30s));
  gate->release();
  settle();
  EXPECT_FALSE(pet.target.has_value());
  EXPECT_EQ(stateRequests(), before + 1);
  pet.stop();
  settle();
}

// A pet that starts offline leaves the state asked ahead: asked while the
// network was down, it found no service or answers for a moment long past
// by the link's return. Once the link returns, its check asks the service.
TEST_F(RemoteCompanionSessionServiceTest, APetStartedOfflineAsksItselfWhenTheLinkReturns) {
  struct Case {
    const char* name;
    std::optional<local_service::Step> ask;
  };
  const std::vector<Case> cases = {
      {"the ask found no service", local_service::Step::drop()},
      {"the ask was answered", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ask) service_->script(kStatePath, *c.ask);
    const size_t before = stateRequests();
    auto ahead = std::make_shared<StateAhead>(api);
    ahead->ask(kAccount, {kPet});
    ASSERT_TRUE(runUntil([&] { return stateRequests() > before; }, 30s));
    // The transport sends a dropped request again at once.
    runUntil([] { return false; }, 500ms);
    const size_t asked = stateRequests();
    auto network = std::make_unique<ScriptedConnectivity>();
    ScriptedConnectivity& link = *network;
    auto planner =
        std::make_shared<engine_bridge::CoreCompanionEngine>(engine_bridge::test_engine::api());
    RemoteCompanionSession::Collaborators collaborators{
        api, repository, planner, std::move(network), "production", nullptr, &clock, {}, ahead};
    RemoteCompanionSession pet(std::move(collaborators));
    pet.online = false;
    pet.begin(kAccount);
    pet.start(kPet, {});
    ASSERT_TRUE(runUntil([&] { return !pet.hasPrepareTask(); }, 30s));
    EXPECT_EQ(stateRequests(), asked) << "offline, the service is not asked";
    link.report(true);
    EXPECT_TRUE(runUntil([&] { return stateRequests() == asked + 1; }, 5s))
        << "the link's return asks the service";
    ASSERT_TRUE(runUntil([&] { return pet.target.has_value() && !pet.hasStateTask(); }, 30s));
    EXPECT_EQ(pet.target->character_id, kPet);
    pet.stop();
    settle();
  }
}

// The real state endpoint polled on the planner's schedule for a virtual
// hour, with pauses, system sleep and network loss that stop the polling
// and a check that resumes it.
TEST_F(RemoteCompanionSessionServiceTest, PollsTheStateEndpointOnThePlannersSchedule) {
  const size_t earlier = stateRequests();
  const auto polls = [&] { return stateRequests() - earlier; };
  startPet();
  ASSERT_TRUE(runUntil([&] { return polls() == 1; }));
  // Each way of going quiet, and the way back.
  const std::vector<std::pair<std::function<void()>, std::function<void()>>> quiet = {
      {[&] { session->setSuspended(true); }, [&] { session->setSuspended(false); }},
      {[&] { activity->report(true); }, [&] { activity->report(false); }},
      {[&] { connectivity->report(false); }, [&] { connectivity->report(true); }},
  };
  size_t nextQuiet = 0;
  platform::async::Duration elapsed{};
  while (elapsed < 1h) {
    const size_t requests = polls();
    ASSERT_TRUE(runUntil([&] { return clock.delays.size() == requests; }));
    const auto delay = clock.delays.back();
    EXPECT_GE(delay, 192s);
    EXPECT_LE(delay, 288s);
    clock.clock.advance(delay - 1ms);
    settle();
    EXPECT_EQ(polls(), requests);
    if (nextQuiet < quiet.size() && elapsed > 10min * (nextQuiet + 1)) {
      quiet[nextQuiet].first();
      clock.clock.advance(1h);
      settle();
      EXPECT_EQ(polls(), requests);
      quiet[nextQuiet].second();  // checks at once
      ++nextQuiet;
    } else {
      clock.clock.advance(1ms);
    }
    ASSERT_TRUE(runUntil([&] { return polls() == requests + 1; }));
    elapsed += delay;
  }
  EXPECT_EQ(nextQuiet, quiet.size());

  // A timer whose planner call fails ends quietly; a check polls again.
  ASSERT_TRUE(runUntil([&] { return clock.delays.size() == polls(); }));
  engine_bridge::test_engine::with([](Script& s) { s.reply = R"({"version":1,"error":"x"})"; });
  const size_t requests = polls();
  const size_t armed = clock.delays.size();
  clock.clock.advance(288s);
  ASSERT_TRUE(runUntil([&] { return polls() == requests + 1 && !session->hasStateTask(); }));
  settle();
  clock.clock.advance(1h);
  settle();
  EXPECT_EQ(clock.delays.size(), armed);
  EXPECT_EQ(polls(), requests + 1);
  engine_bridge::test_engine::with([](Script& s) { s.reply.reset(); });
  session->check();
  ASSERT_TRUE(runUntil([&] { return polls() == requests + 2; }));
  ASSERT_TRUE(runUntil([&] { return clock.delays.size() == armed + 1; }));
}

}  // namespace
}  // namespace preparation

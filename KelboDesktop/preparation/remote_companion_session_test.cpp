// The session's lifecycle, state checks, offline restore and activation with
// the real planner (through CoreCompanionEngine) on a virtual clock, and
// scripted server replies, repository, observers, host and flow, so that
// the order of callbacks, signals and completions can be recorded exactly.
#include "preparation/remote_companion_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/async/continuation.h"
#include "preparation/preparation_test_support.h"
#include "testing/event_loop.h"

namespace preparation {
namespace {

using content::RemoteCompanionState;
using engine_bridge::APIError;
using platform::async::CancellationToken;
using platform::async::Continuation;
using platform::json::Json;
using test_support::petState;
using test_support::ScriptedActivity;
using test_support::ScriptedConnectivity;
using test_support::WatchedClock;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;
using Phase = RemoteCompanionSession::Phase;
using Kind = APIError::Kind;
using namespace std::chrono_literals;

using test_support::kAccount;
using test_support::kPet;
// Any id other than kPet, which is 101 in the expected logs. A start with it counts as a start for
// another character, not as a repeat.
constexpr int64_t kOtherPet = 102;

// The pet's state endpoint: each request waits until the test answers it,
// or is answered at once with `automatic` when set.
class StateEndpoint final : public content::CompanionContentProvider {
 public:
  using Reply = std::variant<RemoteCompanionState, APIError>;

  // Grows when a request arrives, before it is answered. Tests compare its size before and after
  // an event to see whether that event asked the server.
  std::vector<int64_t> requests;
  // Oldest request first. A request that the session has cancelled is not removed here, so the
  // next answer may go to one nobody waits for any more. Some tests use this to deliver a late
  // reply.
  std::deque<Continuation<RemoteCompanionState>> waiting;
  // Applies to requests made after it is set; those already in `waiting` still need an explicit
  // answer.
  std::optional<Reply> automatic;

  // Takes any exception, unlike `answer`, which can carry only an APIError. There must be a
  // waiting request, because front() on an empty deque is undefined.
  void fail(std::exception_ptr error) {
    // The continuation is copied out and popped before it runs. Running it resumes the session,
    // which may ask for the state again and push to `waiting`, and the pop must not then act on a
    // changed queue.
    auto next = waiting.front();
    waiting.pop_front();
    next.fail(std::move(error));
  }

  // Resolves the oldest request with a state or an APIError, under the same precondition as
  // `fail`: `waiting` must not be empty.
  void answer(const Reply& reply) {
    auto next = waiting.front();
    waiting.pop_front();
    if (std::holds_alternative<APIError>(reply)) {
      next.fail(std::make_exception_ptr(std::get<APIError>(reply)));
    } else {
      next.resume(std::get<RemoteCompanionState>(reply));
    }
  }

  // A QCoro task starts running when it is called, so the request is recorded before the caller
  // gets control back. That lets tests count requests straight after an event, without settling
  // the loop first.
  QCoro::Task<RemoteCompanionState> state(int64_t character, CancellationToken token) override {
    requests.push_back(character);
    if (automatic) {
      // This function is a coroutine, so the exception is stored in the task and reaches the
      // session where it awaits the result, not at the call.
      if (std::holds_alternative<APIError>(*automatic)) throw std::get<APIError>(*automatic);
      co_return std::get<RemoteCompanionState>(*automatic);
    }
    // The lambda is a named local, so it lives in the coroutine frame for as long as the request
    // is suspended.
    const auto enqueue = [this](const Continuation<RemoteCompanionState>& next) {
      waiting.push_back(next);
    };
    // The token goes to the suspension, so a cancelled check ends here even if the test never
    // answers it.
    co_return co_await platform::async::suspend<RemoteCompanionState>(token, enqueue);
  }
  // There is no co_await or co_return in the body, so this is an ordinary function and the error
  // leaves at the call itself. Inside an awaiting coroutine the effect is the same. The flow is
  // scripted here, so these tests do not depend on a catalog.
  QCoro::Task<content::RemoteCompanionCatalog> catalog(int64_t, std::string,
                                                       CancellationToken) override {
    throw APIError(Kind::network);
  }
  QCoro::Task<std::vector<content::RemoteCompanionResource>> prepare(int64_t, std::string,
                                                                     std::vector<std::string>,
                                                                     CancellationToken) override {
    throw APIError(Kind::network);
  }
};

// The repository's lookups a session makes, with a log of its commands.
class CacheLookups final : public content::CompanionResourceProvider {
 public:
  // When set, every lookup finds this catalog whichever account, pet and environment is asked for.
  // When empty, lookups succeed and find nothing, which is a different case from `lookupFails`.
  std::optional<std::string> cachedCatalog;
  // Takes precedence over `cachedCatalog`: the lookup throws even when a catalog is set.
  bool lookupFails = false;
  // Kept apart from the fixture's `events`, so it shows the order of repository commands among
  // themselves but not relative to phases and callbacks.
  std::vector<std::string> log;

  // Hands out a null token. The restore passes it on to `present`, and the scripted hosts here do
  // not look at it.
  QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>> libraryToken() override {
    log.push_back("token");
    co_return std::shared_ptr<engine_bridge::LibraryToken>();
  }
  QCoro::Task<std::optional<Cached>> cached(int64_t account, int64_t character,
                                            std::string environment) override {
    // Logged before the outcome is decided, so a lookup that fails or finds nothing still leaves a
    // line. A complete restore with account 1001 and pet 101 reads "cached 1001 101 production",
    // "token", "unpin catalog-7".
    log.push_back("cached " + std::to_string(account) + " " + std::to_string(character) + " " +
                  environment);
    if (lookupFails) throw APIError(Kind::invalidResponse);
    if (!cachedCatalog) co_return std::nullopt;
    Cached found;
    found.catalog = *cachedCatalog;
    co_return found;
  }
  // This and the other installing calls throw, so a session that tried to download content by
  // itself, without the scripted flow, would meet an error.
  QCoro::Task<Installation> begin(int64_t, content::RemoteCompanionCatalog) override {
    throw APIError(Kind::invalidRequest);
  }
  QCoro::Task<Installation> receive(content::RemoteCompanionResource, Installation,
                                    CancellationToken) override {
    throw APIError(Kind::invalidRequest);
  }
  QCoro::Task<std::string> install(Installation, std::string) override {
    throw APIError(Kind::invalidRequest);
  }
  QCoro::Task<uint64_t> neededBytes(std::vector<content::RemoteCompanionResource>,
                                    CancellationToken) override {
    co_return uint64_t{0};
  }
  QCoro::Task<void> finish(Installation) override { co_return; }
  // Records the return of a catalog that a lookup handed out. Tests balance these lines against
  // the "cached" lines to prove that no hold is leaked.
  QCoro::Task<void> unpin(std::string catalog) override {
    log.push_back("unpin " + catalog);
    co_return;
  }
  QCoro::Task<void> forget(int64_t account) override {
    log.push_back("forget " + std::to_string(account));
    co_return;
  }
  // The line has the character first and the account second, the reverse of `cached`: "forget 101
  // 1001". The account-wide `forget` writes a single number, so the two can be told apart.
  QCoro::Task<void> forgetCharacter(int64_t character, int64_t account) override {
    log.push_back("forget " + std::to_string(character) + " " + std::to_string(account));
    co_return;
  }
  QCoro::Task<void> close() override { co_return; }
};

// Observers, host callbacks, completions and the scripted flow all append to one `events` list,
// which is what lets a test assert their order relative to each other. A test that loops over
// cases calls `make` for each one, to start from a new session and empty logs.
class RemoteCompanionSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine script is reached through free functions and not owned by the fixture, so a reply
    // scripted by one test has to be cleared before the next session uses the planner.
    engine_bridge::test_engine::reset();
    make();
  }
  void TearDown() override { close(); }

  // Lets the session go and waits for its tasks' planner calls to return.
  void close() {
    session.reset();
    ASSERT_TRUE(runUntil([&] { return engine.expired(); }));
    settle();
  }

  // Builds a session around new collaborators. The old session is closed first, because its tasks
  // may still use the objects replaced below. `clock` is not replaced, so its recorded delays
  // carry over from one call to the next. With `withActivity` false the session gets a null
  // activity observer.
  void make(bool withActivity = true) {
    close();
    api = std::make_shared<StateEndpoint>();
    resources = std::make_shared<CacheLookups>();
    // Cleared before the observers exist, so the lines they write when the session starts them are
    // kept.
    events.clear();
    launches.clear();
    flows.clear();
    completions = 0;
    auto connectivityObserver = std::make_unique<ScriptedConnectivity>(&events, "network");
    // The session takes ownership of both observers below. The raw pointers are taken before the
    // move and are valid only as long as this session lives.
    connectivity = connectivityObserver.get();
    std::unique_ptr<ScriptedActivity> activityObserver;
    if (withActivity) activityObserver = std::make_unique<ScriptedActivity>(&events, "activity");
    activity = activityObserver.get();
    auto planner =
        std::make_shared<engine_bridge::CoreCompanionEngine>(engine_bridge::test_engine::api());
    // Only a weak reference is kept. A shared one would keep the planner alive and `close` would
    // wait in vain.
    engine = planner;
    RemoteCompanionSession::Collaborators collaborators{
        api,
        resources,
        planner,
        std::move(connectivityObserver),
        "production",
        std::move(activityObserver),
        &clock,
        [this](QPointer<RemoteCompanionSession> owner, RemoteCompanionSession::Launch launch,
               CancellationToken token) { return flow(owner, launch, token); }};
    session = std::make_unique<RemoteCompanionSession>(std::move(collaborators));
    // The callbacks are attached after construction, so the log of a new session holds just the
    // observers' start lines. `present` is left unset: a test that wants a host to accept content
    // must supply it, and without it a restore ends as failed.
    QObject::connect(session.get(), &RemoteCompanionSession::phaseChanged,
                     [this](Phase phase) { events.push_back("phase " + name(phase)); });
    session->cancelPresentation = [this](uint64_t epoch) {
      events.push_back("cancelPresentation " + std::to_string(epoch));
    };
    session->values = [this](const RemoteCompanionState& state) {
      events.push_back("values " + state.revision);
    };
    session->revoked = [this] { events.push_back("revoked"); };
  }

  // The phase's numeric value is the index, so the names must stand in the order in which Phase
  // declares its values. A phase added without a name here would read past the array or shift the
  // others.
  static std::string name(Phase phase) {
    static const char* const names[] = {"idle",   "preparing", "updating",   "active",
                                        "failed", "offline",   "unavailable"};
    return names[static_cast<int>(phase)];
  }

  // A flow that waits until it is cancelled or released by the test.
  QCoro::Task<void> flow(QPointer<RemoteCompanionSession> owner,
                         RemoteCompanionSession::Launch launch, CancellationToken token) {
    events.push_back("flow " + launch.state.revision);
    launches.push_back(launch);
    const auto hold = [this](const Continuation<void>& release) { flows.push_back(release); };
    try {
      co_await platform::async::suspend<void>(token, hold);
    } catch (const platform::async::CancellationError&) {
      events.push_back("flow cancelled");
      co_return;
    }
    // The session may have been destroyed while the flow was suspended. QPointer is then null and
    // there is nobody to tell.
    if (owner) owner->endPreparation(launch.slot);
  }

  // Starts the pet and records its completion.
  void startPet(int64_t character = kPet) {
    session->start(character, [this](bool result) {
      events.push_back(std::string("completion ") + (result ? "true" : "false"));
      ++completions;
    });
    settle();
  }

  void signIn() { session->begin(kAccount); }

  std::shared_ptr<StateEndpoint> api = std::make_shared<StateEndpoint>();
  std::shared_ptr<CacheLookups> resources = std::make_shared<CacheLookups>();
  // Declared before `session`, like `events`, because the session and its observers hold pointers
  // to them. Members are destroyed in reverse order, so both outlive the session.
  WatchedClock clock;
  std::weak_ptr<engine_bridge::CoreCompanionEngine> engine;
  std::vector<std::string> events;
  std::vector<RemoteCompanionSession::Launch> launches;
  // Continuations of the flows that were started, including those already cancelled or released.
  std::vector<Continuation<void>> flows;
  int completions = 0;
  ScriptedConnectivity* connectivity = nullptr;
  ScriptedActivity* activity = nullptr;
  std::unique_ptr<RemoteCompanionSession> session;
};

TEST_F(RemoteCompanionSessionTest, ObserversAreInstalledInOrderAndStoppedAtShutdown) {
  // The start lines were written during SetUp. Activity comes first although `make` creates its
  // observer second, so the order is the session's own.
  EXPECT_EQ(events, (std::vector<std::string>{"activity start", "network start"}));
  events.clear();
  session->shutdown();
  // The observers stop in the reverse of their start order, after the session has gone idle. Even
  // a session that was never signed in cancels its presentation, under epoch 1.
  EXPECT_EQ(events, (std::vector<std::string>{"phase idle", "cancelPresentation 1", "network stop",
                                              "activity stop"}));
}

TEST_F(RemoteCompanionSessionTest, StartWithoutAccountAnswersFalseAndChangesNothing) {
  events.clear();
  startPet();
  EXPECT_EQ(events, (std::vector<std::string>{"completion false"}));
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_FALSE(session->character());
  // The refused start leaves no wish behind, so a later sign-in has no pet to check.
  EXPECT_FALSE(session->desired);
  EXPECT_TRUE(api->requests.empty());
}

TEST_F(RemoteCompanionSessionTest, CheckRunsOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(RemoteCompanionSession&)> arrange;
  };
  const std::vector<Case> cases = {
      {"allowed", [](RemoteCompanionSession&) {}},
      {"paused", [](RemoteCompanionSession& s) { s.suspended = true; }},
      {"asleep", [](RemoteCompanionSession& s) { s.systemSuspended = true; }},
      {"offline", [](RemoteCompanionSession& s) { s.online = false; }},
      {"no account", [](RemoteCompanionSession& s) { s.account = 0; }},
      {"not desired", [](RemoteCompanionSession& s) { s.desired = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    signIn();
    startPet();
    // The first check has to end before the conditions are tried. While it runs, a further check
    // is refused for that reason alone, and all the cases would pass without testing their
    // condition. A 500 ends it and leaves the pet desired.
    api->answer(APIError(Kind::http, 500));
    settle();
    const size_t before = api->requests.size();
    // The fields are set directly, not through setSuspended or the observers, so nothing but the
    // explicit `check` reacts to the change.
    c.arrange(*session);
    session->check();
    settle();
    EXPECT_EQ(api->requests.size() - before, std::string(c.name) == "allowed" ? 1u : 0u);
    session->check();  // a check is running or forbidden: never a second request
    settle();
    EXPECT_LE(api->requests.size() - before, 1u);
  }
}

TEST_F(RemoteCompanionSessionTest, StartChecksAndLaunchesThePreparation) {
  signIn();
  events.clear();
  startPet();
  ASSERT_EQ(api->requests, std::vector<int64_t>{kPet});
  EXPECT_EQ(session->phase(), Phase::preparing);
  api->answer(petState(kPet));
  settle();
  // Sign-in has used epoch 1, the start takes 2 and the launch for the new target takes 3. The
  // phase is signalled again at the launch although it is still "preparing". `values` runs before
  // the launch, so the host has the pet's values before content work begins.
  EXPECT_EQ(events,
            (std::vector<std::string>{"cancelPresentation 2", "phase preparing", "values r1",
                                      "cancelPresentation 3", "phase preparing", "flow r1"}));
  ASSERT_EQ(launches.size(), 1u);
  // The launch carries the session's current generation and version, the two numbers that tell a
  // flow's work apart from that of a later one.
  EXPECT_EQ(launches[0].generation, session->generation);
  EXPECT_EQ(launches[0].version, session->targetVersion);
  // The next poll is armed as soon as the check is answered; it does not wait for the preparation
  // to end.
  EXPECT_TRUE(session->hasTimer());
  EXPECT_FALSE(session->hasStateTask());
}

TEST_F(RemoteCompanionSessionTest, PreparationLaunchSetsThePhaseFromWhatIsPresented) {
  struct Case {
    const char* name;
    std::optional<std::string> activeTarget;
    std::optional<int64_t> activeCharacter;
    Phase phase;
  };
  // What is presented is compared by target key. The reply has the key "101:3:home:r1": with r0 on
  // screen the pet is updating, with r1 it is already active. A flow is launched in all three
  // cases.
  const std::vector<Case> cases = {
      {"nothing presented", std::nullopt, std::nullopt, Phase::preparing},
      {"older content presented", "101:3:home:r0", kPet, Phase::updating},
      {"this content presented", "101:3:home:r1", kPet, Phase::active},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    signIn();
    startPet();
    // The check is still waiting at this point, so the session finds these values in place when
    // the reply arrives.
    session->activeTarget = c.activeTarget;
    session->activeCharacter = c.activeCharacter;
    api->answer(petState(kPet));
    settle();
    EXPECT_EQ(session->phase(), c.phase);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].state, petState(kPet));
  }
}

TEST_F(RemoteCompanionSessionTest, StatesThatDifferOnlyInValuesKeepThePreparation) {
  signIn();
  startPet();
  api->answer(petState(kPet));
  settle();
  const uint64_t epoch = session->presentationEpoch;
  const uint64_t version = session->targetVersion;

  struct Case {
    const char* name;
    std::function<void(RemoteCompanionState&)> change;
    bool changed;
  };
  // The cases build on each other, since each starts from the session's current target. Epoch and
  // version therefore stay as they were after the first, rise by one after the second and by two
  // in total after the third. The audio policy is not part of the target key, yet a change to it
  // restarts the preparation.
  const std::vector<Case> cases = {
      {"mood and health",
       [](RemoteCompanionState& s) {
         // These fields describe the pet's condition and the polling, not its content, so a
         // preparation under way remains valid.
         s.mood_value = 1;
         s.health_description = "Tired";
         s.check_after_ms = 5;
       },
       false},
      {"revision", [](RemoteCompanionState& s) { s.revision = "r2"; }, true},
      {"audio policy", [](RemoteCompanionState& s) { s.audio_policy.emplace(); }, true},
  };
  uint64_t expectedEpoch = epoch;
  uint64_t expectedVersion = version;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteCompanionState next = *session->target;
    c.change(next);
    session->check();
    settle();
    api->answer(next);
    settle();
    if (c.changed) {
      ++expectedEpoch;
      ++expectedVersion;
    }
    EXPECT_EQ(session->presentationEpoch, expectedEpoch);
    EXPECT_EQ(session->targetVersion, expectedVersion);
  }
}

TEST_F(RemoteCompanionSessionTest, UnavailableStateAnswersFalseEvenWhilePreparing) {
  signIn();
  startPet();
  api->answer(petState(kPet));
  settle();
  RemoteCompanionState unavailable = petState(kPet);
  unavailable.available = false;
  session->check();
  settle();
  // The start's completion is still pending here, because the launched flow has not ended. That is
  // why the unavailable reply has a completion to answer.
  events.clear();
  api->answer(unavailable);
  settle();
  EXPECT_EQ(session->phase(), Phase::unavailable);
  // The values are delivered even though the pet is unavailable, and no cancelPresentation
  // appears: the running preparation is left in place.
  EXPECT_EQ(events,
            (std::vector<std::string>{"values r1", "phase unavailable", "completion false"}));
  EXPECT_TRUE(session->hasPrepareTask());
}

TEST_F(RemoteCompanionSessionTest, WrongEnvironmentIsAnErrorAndValuesAreNotCalled) {
  signIn();
  startPet();
  RemoteCompanionState other = petState(kPet);
  // `make` gave the session the environment "production", and the comparison with it comes before
  // the values are handed on.
  other.content_environment = "test";
  events.clear();
  api->answer(other);
  settle();
  // Nothing presented and online: an invalid response restores with "failed".
  EXPECT_EQ(events, (std::vector<std::string>{"phase failed", "completion false"}));
  // The library was asked once and had nothing. No token was fetched and nothing needs unpinning.
  EXPECT_EQ(resources->log, (std::vector<std::string>{"cached 1001 101 production"}));
}

TEST_F(RemoteCompanionSessionTest, StateErrorsLeadToTheOfflineRestore) {
  // The parameter is taken by value with its own type, so the exception pointer holds an APIError
  // or a runtime_error and not a base class copy.
  const auto error = [](auto thrown) { return std::make_exception_ptr(thrown); };
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool online;
    Phase phase;
  };
  // Network and timeout errors mean offline even while the link is reported as up. A server error
  // means offline only when the link is down, and failed otherwise. An error of another type is
  // handled like a server error.
  const std::vector<Case> cases = {
      {"network", error(APIError(Kind::network)), true, Phase::offline},
      {"timeout", error(APIError(Kind::timeout)), true, Phase::offline},
      {"server error online", error(APIError(Kind::http, 500)), true, Phase::failed},
      {"server error offline", error(APIError(Kind::http, 500)), false, Phase::offline},
      {"not an API error", error(std::runtime_error("parser")), true, Phase::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    signIn();
    startPet();
    // Set directly and not reported by the observer. A reported loss would itself cancel the check
    // and start a restore, and the error below would arrive too late to matter.
    session->online = c.online;
    api->fail(c.error);
    settle();
    EXPECT_EQ(session->phase(), c.phase);
    EXPECT_EQ(completions, 1);
  }
}

// With a pet on screen a failed check changes nothing, and the next poll
// comes as usual.
TEST_F(RemoteCompanionSessionTest, StateErrorsOfAPresentedPetKeepItAndPollingGoesOn) {
  for (const auto& failure : {std::make_exception_ptr(APIError(Kind::http, 502)),
                              std::make_exception_ptr(APIError(Kind::network))}) {
    make();
    signIn();
    startPet();
    api->answer(petState(kPet));
    settle();
    // A shown pet is imitated by setting the fields that an accepted activation would leave
    // behind.
    session->activeCharacter = kPet;
    session->setPhase(Phase::active);
    events.clear();
    session->check();
    settle();
    ASSERT_EQ(api->waiting.size(), 1u);
    // The clock keeps its delays across `make`, so the second round already starts with some. Only
    // growth beyond this count shows that the failed check armed a new timer.
    const size_t armed = clock.delays.size();
    api->fail(failure);
    settle();
    EXPECT_EQ(session->phase(), Phase::active);
    EXPECT_EQ(events, std::vector<std::string>{});
    EXPECT_TRUE(session->hasTimer());
    // The library was not consulted: a restore is for a pet that is not on screen.
    EXPECT_EQ(resources->log, std::vector<std::string>{});
    ASSERT_TRUE(runUntil([&] { return clock.delays.size() > armed; }));
    // Failing the request emptied `waiting`, so the single entry found after this advance is the
    // new poll.
    clock.clock.advance(clock.delays.back());
    settle();
    EXPECT_EQ(api->waiting.size(), 1u);
  }
}

TEST_F(RemoteCompanionSessionTest, DenialRevokesOnceAndForgetsThePetAtFinishShutdown) {
  signIn();
  startPet();
  events.clear();
  api->answer(APIError(Kind::http, 403));
  settle();
  // The start is answered first and the host hears of the revocation last, when the session is
  // already idle and the presentation is cancelled under epoch 3.
  EXPECT_EQ(events, (std::vector<std::string>{"completion false", "phase idle",
                                              "cancelPresentation 3", "revoked"}));
  EXPECT_FALSE(session->hasTimer());
  // The denial only notes whose content is to go. The repository is told during finishShutdown,
  // which then clears the note.
  ASSERT_TRUE(session->revokedGrant);
  EXPECT_EQ(*session->revokedGrant, (RemoteCompanionSession::Grant{kAccount, kPet}));
  session->shutdown();
  finish(session->finishShutdown());
  EXPECT_EQ(resources->log.back(), "forget 101 1001");
  EXPECT_FALSE(session->revokedGrant);
}

TEST_F(RemoteCompanionSessionTest, DeniedErrors) {
  struct Case {
    APIError error;
    bool denied;
  };
  // A business error is judged by its code: "403" is a denial even with status 200, and "64004" is
  // one although a plain HTTP 404 is not. The neighbouring code "64005" is not a denial.
  const std::vector<Case> cases = {
      {APIError(Kind::unauthenticated), true},
      {APIError(Kind::http, 403), true},
      {APIError(Kind::business, 404, "64004"), true},
      {APIError(Kind::business, 200, "403"), true},
      {APIError(Kind::http, 404), false},
      {APIError(Kind::business, 200, "64005"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.what());
    EXPECT_EQ(RemoteCompanionSession::denied(std::make_exception_ptr(c.error)), c.denied);
  }
  // An exception that is not an APIError says nothing about access, so it must not lead to content
  // being forgotten.
  EXPECT_FALSE(RemoteCompanionSession::denied(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST_F(RemoteCompanionSessionTest, TargetKeyJoinsCharacterFigureSceneAndRevision) {
  RemoteCompanionState state = petState(7, "r2");
  // The key is made of the pet 7, the figure 3, the scene "home" and the revision "r2", in that
  // order and joined with colons. The rows with `activeTarget` in the launch test rely on this
  // format.
  EXPECT_EQ(RemoteCompanionSession::targetKey(state), "7:3:home:r2");
}

TEST_F(RemoteCompanionSessionTest, StopAnswersBeforeIdleAndCancelsPresentationAfter) {
  signIn();
  startPet();
  events.clear();
  session->stop();
  // The completion runs while the session is not yet idle. Epochs 1 and 2 went to the sign-in and
  // the start, so the stop takes 3.
  EXPECT_EQ(events,
            (std::vector<std::string>{"completion false", "phase idle", "cancelPresentation 3"}));
  // The cancelled state check has not unwound yet. The session keeps it as draining until
  // finishShutdown has waited for it, and that wait must not answer the start again.
  EXPECT_EQ(session->drainingCount(), 1u);
  finish(session->finishShutdown());
  EXPECT_EQ(session->drainingCount(), 0u);
  EXPECT_EQ(completions, 1);
}

TEST_F(RemoteCompanionSessionTest, SecondStartForTheSameCharacterKeepsTheWork) {
  signIn();
  startPet();
  api->answer(petState(kPet));
  settle();
  session->activeCharacter = kPet;
  events.clear();
  startPet();
  // The first start is superseded and answered false; the second waits on the same work. The phase
  // becomes "updating" because the pet is now taken as shown while its preparation runs. There is
  // no cancelPresentation, so the epoch held by the flow remains valid.
  EXPECT_EQ(events, (std::vector<std::string>{"completion false", "phase updating"}));
  EXPECT_TRUE(session->hasPrepareTask());
  EXPECT_EQ(launches.size(), 1u);
}

TEST_F(RemoteCompanionSessionTest, PauseKeepsOnlyAPreparationAwaitingTheHost) {
  for (const bool awaiting : {false, true}) {
    SCOPED_TRACE(awaiting);
    make();
    signIn();
    startPet();
    api->answer(petState(kPet));
    settle();
    // Set by hand to imitate content handed to the host and not yet answered. Dropping the
    // preparation then would lose the host's reply.
    if (awaiting) session->awaitingPresentation = 9;
    session->setSuspended(true);
    EXPECT_EQ(session->hasPrepareTask(), awaiting);
    EXPECT_FALSE(session->hasTimer());
    const size_t before = api->requests.size();
    session->setSuspended(true);  // the same value does nothing
    // The pet is still desired, so it is the suspension that holds this check back.
    session->check();
    settle();
    EXPECT_EQ(api->requests.size(), before);
    session->setSuspended(false);
    settle();
    // Resuming asks the server at once and does not wait out the rest of the old timer.
    EXPECT_EQ(api->requests.size(), before + 1);
  }
}

TEST_F(RemoteCompanionSessionTest, NetworkLossKeepsAPresentedPetsPhase) {
  for (const bool presented : {false, true}) {
    SCOPED_TRACE(presented);
    make();
    signIn();
    startPet();
    api->answer(petState(kPet));
    settle();
    if (presented) session->activeCharacter = kPet;
    const Phase before = session->phase();
    // No settling is needed here: the empty library answers the restore within the call, so the
    // phase is final when `report` returns.
    connectivity->report(false);
    EXPECT_FALSE(session->online);
    EXPECT_EQ(session->phase(), presented ? before : Phase::offline);
    const size_t requests = api->requests.size();
    connectivity->report(true);
    EXPECT_EQ(api->requests.size(), requests + 1);
  }
}

// The loss of the network before the pet is shown (here during its first
// state check, as at a launch without network) brings it back from the
// library when its content is there; otherwise it waits offline. The
// link's return asks the server again.
TEST_F(RemoteCompanionSessionTest, NetworkLostBeforeThePetIsShownRestoresItFromTheLibrary) {
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached);
    make();
    if (cached) resources->cachedCatalog = "catalog-7";
    std::vector<std::function<void(bool)>> replies;
    session->present = [&](std::shared_ptr<engine_bridge::LibraryToken>, std::string catalog,
                           uint64_t, std::function<void(bool)> reply) {
      events.push_back("present " + catalog);
      replies.push_back(std::move(reply));
    };
    signIn();
    startPet();
    ASSERT_EQ(api->waiting.size(), 1u) << "the first check is under way";
    connectivity->report(false);
    if (cached) {
      // The lookup and the token are answered at once, so the host has been asked before `report`
      // returned, while the first state request still sits unanswered in `waiting`.
      ASSERT_EQ(replies.size(), 1u);
      replies[0](true);
      settle();
    }
    EXPECT_EQ(session->phase(), cached ? Phase::active : Phase::offline);
    EXPECT_EQ(session->activeCharacter.has_value(), cached);
    // Only the completion that fits the outcome may appear, and the total below rules out a second
    // one of the other kind.
    EXPECT_EQ(
        std::count(events.begin(), events.end(), cached ? "completion true" : "completion false"),
        1);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(session->hasPrepareTask());
    const size_t requests = api->requests.size();
    // The unanswered first check must not block this one. It was cancelled at the loss, so the
    // session is free to ask again.
    connectivity->report(true);
    EXPECT_EQ(api->requests.size(), requests + 1);
  }
}

TEST_F(RemoteCompanionSessionTest, SystemSleepStopsPollingUntilWake) {
  signIn();
  startPet();
  api->answer(petState(kPet));
  settle();
  // Sleep is kept in a flag of its own, separate from `suspended`, so waking does not lift a pause
  // that was set by other means.
  activity->report(true);
  EXPECT_TRUE(session->systemSuspended);
  EXPECT_FALSE(session->hasTimer());
  const size_t requests = api->requests.size();
  activity->report(false);
  EXPECT_EQ(api->requests.size(), requests + 1);
}

// The offline restore of a cached catalog as the host answers it.
TEST_F(RemoteCompanionSessionTest, OfflineRestoreUnpinsWhateverTheOutcome) {
  enum class Host { accepts, refuses, none, stopped };
  struct Case {
    const char* name;
    Host host;
    Phase phase;
    bool completion;
  };
  const std::vector<Case> cases = {
      {"accepted", Host::accepts, Phase::active, true},
      {"refused", Host::refuses, Phase::failed, false},
      {"no present callback", Host::none, Phase::failed, false},
      {"stopped while waiting", Host::stopped, Phase::idle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    resources->log.clear();
    resources->cachedCatalog = "catalog-7";
    std::vector<std::function<void(bool)>> replies;
    // Without a host the catalog has still been looked up and held by the time the missing
    // callback is noticed, so that path has to unpin too.
    if (c.host != Host::none) {
      session->present = [&](std::shared_ptr<engine_bridge::LibraryToken>, std::string catalog,
                             uint64_t epoch, std::function<void(bool)> reply) {
        events.push_back("present " + catalog + " " + std::to_string(epoch));
        replies.push_back(std::move(reply));
      };
    }
    signIn();
    // Being offline, the start goes to the library instead of asking the server.
    session->online = false;
    std::vector<bool> answers;
    session->start(kPet, [&](bool result) { answers.push_back(result); });
    settle();
    if (c.host == Host::accepts || c.host == Host::refuses) {
      ASSERT_EQ(replies.size(), 1u);
      replies[0](c.host == Host::accepts);
      replies[0](false);  // a second answer is ignored
    } else if (c.host == Host::stopped) {
      ASSERT_EQ(replies.size(), 1u);
      session->stop();
      settle();
      // The stop has cleared the awaited activation. A late acceptance must neither revive the pet
      // nor answer the start a second time.
      replies[0](true);  // too late: the stop answered already
    }
    settle();
    EXPECT_EQ(session->phase(), c.phase);
    EXPECT_EQ(answers, std::vector<bool>{c.completion});
    EXPECT_EQ(session->activeCharacter.has_value(), c.host == Host::accepts);
    EXPECT_FALSE(session->awaitingPresentation);
    // The same three commands for the four outcomes: one lookup, one token and exactly one
    // release.
    EXPECT_EQ(resources->log,
              (std::vector<std::string>{"cached 1001 101 production", "token", "unpin catalog-7"}));
    // Drains the session while `replies` and `answers`, which its callbacks hold by reference, are
    // still in scope.
    finish(session->finishShutdown());
  }
}

TEST_F(RemoteCompanionSessionTest, OfflineRestoreWithNothingCached) {
  struct Case {
    const char* name;
    bool lookupFails;
    bool recheck;
    bool online;
    Phase phase;
    bool checks;
  };
  // A plain restore ends in the phase it was given, whether the library was empty or the lookup
  // threw. A recovery asks the server instead if it is online, which puts the pet back to
  // preparing. If it is offline it ends as failed.
  const std::vector<Case> cases = {
      {"empty, offline failure", false, false, false, Phase::offline, false},
      {"failed lookup, failed failure", true, false, true, Phase::failed, false},
      {"empty, re-check online", false, true, true, Phase::preparing, true},
      {"empty, re-check offline", false, true, false, Phase::failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    resources->lookupFails = c.lookupFails;
    signIn();
    startPet();
    // Ends the first check and answers the start, so what follows comes from the restore or
    // recovery alone.
    api->answer(APIError(Kind::http, 500));
    settle();
    session->activeCharacter.reset();
    session->online = c.online;
    const size_t requests = api->requests.size();
    if (c.recheck) {
      session->recoverPresentation();
    } else {
      session->restoreOffline(c.online ? Phase::failed : Phase::offline, false);
    }
    settle();
    EXPECT_EQ(session->phase(), c.phase);
    EXPECT_EQ(api->requests.size() - requests, c.checks ? 1u : 0u);
    EXPECT_FALSE(session->hasPrepareTask());
  }
}

TEST_F(RemoteCompanionSessionTest, StartForAnotherCharacterAbandonsTheWaitingActivation) {
  resources->cachedCatalog = "catalog-7";
  std::vector<std::function<void(bool)>> replies;
  session->present = [&](auto, std::string, uint64_t, std::function<void(bool)> answer) {
    replies.push_back(std::move(answer));
  };
  signIn();
  session->online = false;
  std::vector<bool> answers;
  session->start(kPet, [&](bool result) { answers.push_back(result); });
  settle();
  ASSERT_EQ(replies.size(), 1u);
  // The epoch under which the host was asked for the first pet. The start for the other pet has to
  // cancel under a higher one, so that the host can drop the old request.
  const uint64_t epoch = session->presentationEpoch;
  events.clear();
  session->start(kOtherPet, [&](bool result) { answers.push_back(result); });
  EXPECT_EQ(answers, std::vector<bool>{false});
  // The phase does not pass through idle on a change of pet. The first start's answer goes to
  // `answers`, so it does not show up in this list.
  EXPECT_EQ(events, (std::vector<std::string>{"cancelPresentation " + std::to_string(epoch + 1),
                                              "phase preparing"}));
  settle();
  // The abandoned restore released its catalog; the new one waits for the host.
  EXPECT_EQ(std::count(resources->log.begin(), resources->log.end(), "unpin catalog-7"), 1);
  ASSERT_EQ(replies.size(), 2u);
  // Each reply belongs to its own activation. If this one counted, the second start would be
  // answered true although the host has not yet taken its content.
  replies[0](true);  // the old answer is ignored
  settle();
  EXPECT_EQ(answers, std::vector<bool>{false});
  replies[1](true);
  settle();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_EQ(session->activeCharacter, kOtherPet);
  // Two lookups handed out the catalog, one for each pet, and each hold was returned.
  EXPECT_EQ(std::count(resources->log.begin(), resources->log.end(), "unpin catalog-7"), 2);
}

TEST_F(RemoteCompanionSessionTest, CancelledActivationAbandonsItsEpoch) {
  resources->cachedCatalog = "catalog-7";
  // This host drops the reply without calling it, so only a cancellation can end the wait.
  session->present = [&](auto, std::string, uint64_t, std::function<void(bool)>) {};
  signIn();
  session->online = false;
  startPet();
  ASSERT_TRUE(session->awaitingPresentation);
  const uint64_t epoch = *session->awaitingPresentation;
  events.clear();
  resources->log.clear();
  // A lost network cancels the restore; the cancellation abandons the epoch,
  // and the restore begins again under the next one.
  session->online = true;
  // `online` was put back to true first, so this is a real change from online to offline.
  connectivity->report(false);
  settle();
  EXPECT_NE(
      std::find(events.begin(), events.end(), "cancelPresentation " + std::to_string(epoch + 1)),
      events.end());
  // The cancellation uses epoch + 1 and the new restore epoch + 2, which is now the one awaited.
  // Only the cancelled restore has unpinned so far, since the new one still holds its catalog.
  EXPECT_EQ(session->awaitingPresentation, epoch + 2);
  EXPECT_EQ(std::count(resources->log.begin(), resources->log.end(), "unpin catalog-7"), 1);
  EXPECT_EQ(completions, 0);  // a cancelled restore leaves the completion pending
}

TEST_F(RemoteCompanionSessionTest, RecoverPresentationRestartsUnderANewGeneration) {
  session->recoverPresentation();  // not started: nothing
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_EQ(session->generation, 1u);

  resources->cachedCatalog = "catalog-7";
  signIn();
  startPet();
  ASSERT_EQ(api->waiting.size(), 1u);
  // Planner state belongs to one generation. A value is placed here to show that the recovery
  // discards it.
  session->engineData = "{}";
  const uint64_t generation = session->generation;
  events.clear();
  session->recoverPresentation();
  EXPECT_EQ(session->generation, generation + 1);
  EXPECT_FALSE(session->engineData);
  EXPECT_EQ(session->character(), kPet);
  EXPECT_TRUE(session->hasTimer());
  settle();
  // The check in flight was drained; its late answer changes nothing.
  api->answer(petState(kPet));
  settle();
  // The pending start is answered false and the session goes idle, then the restore begins for the
  // same pet. It finds the catalog but has no host to present it, so it ends as failed. Had the
  // late state been taken, "values r1" would be in this list.
  EXPECT_EQ(events,
            (std::vector<std::string>{"completion false", "phase idle", "cancelPresentation 3",
                                      "phase preparing", "phase failed"}));
  EXPECT_EQ(resources->log,
            (std::vector<std::string>{"cached 1001 101 production", "token", "unpin catalog-7"}));
  finish(session->finishShutdown());
  EXPECT_EQ(session->drainingCount(), 0u);
}

// Random lifecycles against slow, scripted collaborators: whatever the order,
// every start is answered exactly once, every activation once, and every
// cached catalog handed out is unpinned.
TEST_F(RemoteCompanionSessionTest, RandomLifecyclesAnswerEveryStartOnceAndReturnEveryHold) {
  // The seed is fixed and the standard defines the generator's output, so a failing sequence can
  // be repeated.
  std::mt19937 random(20261212);
  // With a catalog always present, every lookup that succeeds creates a hold, which makes the
  // final comparison of the two counts exact.
  resources->cachedCatalog = "catalog-7";
  std::vector<std::function<void(bool)>> replies;
  // One counter for each start. A total would hide one start answered twice and another not at
  // all.
  std::vector<int> answersPerStart;
  int activations = 0;
  session->present = [&](auto, std::string, uint64_t, std::function<void(bool)> reply) {
    ++activations;
    replies.push_back(std::move(reply));
  };
  signIn();
  for (int step = 0; step < 500; ++step) {
    switch (random() % 9) {
      case 0:
      case 1: {
        const size_t index = answersPerStart.size();
        answersPerStart.push_back(0);
        // The lambda keeps the index and refers to the vector itself. A reference to the element
        // would dangle once a later start makes the vector grow.
        session->start(random() % 2 ? kPet : kOtherPet,
                       [&answersPerStart, index](bool) { ++answersPerStart[index]; });
        break;
      }
      case 2:
        session->stop();
        break;
      case 3:
        session->setSuspended(!session->suspended);
        break;
      case 4:
        connectivity->report(!session->online);
        break;
      case 5:
        if (!api->waiting.empty()) {
          const int kind = random() % 3;
          // The state is for kPet whichever pet asked, and the revision is r0 or r1, so a target
          // may repeat or change. The request answered may also be one that was already cancelled.
          RemoteCompanionState state = petState(kPet, "r" + std::to_string(random() % 2));
          state.available = kind != 1;
          if (kind == 2) {
            api->answer(APIError(Kind::network));
          } else {
            api->answer(state);
          }
        }
        break;
      case 6:
        if (!replies.empty()) {
          // Replies stay in the list, so an old or already answered activation is picked again
          // from time to time. The session must ignore those.
          replies[random() % replies.size()](random() % 2);
        }
        break;
      case 7:
        session->recoverPresentation();
        break;
      default:
        // As with the replies, the chosen flow may have been cancelled or released before.
        if (!flows.empty()) flows[random() % flows.size()].resume();
        break;
    }
    settle();
  }
  // Answers a start that is still pending; finishShutdown then waits for the cancelled tasks to
  // return their catalogs. The checks below hold only after both.
  session->shutdown();
  finish(session->finishShutdown());
  for (size_t i = 0; i < answersPerStart.size(); ++i) {
    EXPECT_EQ(answersPerStart[i], 1) << "start " << i;
  }
  // Guards against a run in which the host was never asked and the other checks would prove
  // little.
  EXPECT_GT(activations, 0);
  EXPECT_FALSE(session->presentationCompletion);
  EXPECT_EQ(session->drainingCount(), 0u);
  const auto count = [&](const std::string& prefix) {
    return std::count_if(resources->log.begin(), resources->log.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  };
  // "cached " with its space matches only the lookup lines. Equal counts mean that restores
  // cancelled at any stage released what they had looked up.
  EXPECT_EQ(count("cached "), count("unpin catalog-7"));
}

TEST_F(RemoteCompanionSessionTest, CountersWrap) {
  signIn();
  session->presentationEpoch = std::numeric_limits<uint64_t>::max();
  session->targetVersion = std::numeric_limits<uint64_t>::max();
  session->generation = std::numeric_limits<uint64_t>::max();
  // One stop raises the epoch and the version by one each, so the largest value becomes 0. It
  // leaves the generation alone: had it moved too, the `end` below would leave 1 and not 0.
  session->stop();
  EXPECT_EQ(session->presentationEpoch, 0u);
  EXPECT_EQ(session->targetVersion, 0u);
  session->end();
  EXPECT_EQ(session->generation, 0u);
}

TEST_F(RemoteCompanionSessionTest, PublishedValuesSignalEveryAssignment) {
  std::vector<std::string> published;
  QObject::connect(session.get(), &RemoteCompanionSession::characterChanged,
                   [&](std::optional<int64_t> c) {
                     published.push_back(c ? "character " + std::to_string(*c) : "character none");
                   });
  QObject::connect(session.get(), &RemoteCompanionSession::changed,
                   [&] { published.push_back("changed"); });
  signIn();
  // Drops the signals of the sign-in, so the list holds only what the start publishes.
  published.clear();
  startPet();
  EXPECT_EQ(published, (std::vector<std::string>{"character 101", "changed", "changed"}));
}

// The real planner: delays drawn on every schedule, slept on the clock.
TEST_F(RemoteCompanionSessionTest, PollsOnThePlannersScheduleOverAVirtualHour) {
  // Each poll is answered at once, so the session keeps its own rhythm and the loop only has to
  // move the clock.
  api->automatic = petState(kPet);
  signIn();
  startPet();
  ASSERT_EQ(api->requests.size(), 1u);
  size_t paused = 0;
  platform::async::Duration elapsed{};
  while (elapsed < 1h) {
    // Every answered state check arms one timer.
    ASSERT_TRUE(runUntil([&] { return clock.delays.size() == api->requests.size(); }));
    const auto delay = clock.delays.back();
    EXPECT_GE(delay, 192s);
    EXPECT_LE(delay, 288s);
    const size_t requests = api->requests.size();
    // Stops just short of the deadline to show that the poll does not come early; the last
    // millisecond below then brings it.
    clock.clock.advance(delay - 1ms);
    settle();
    EXPECT_EQ(api->requests.size(), requests);
    if (paused == 0 && elapsed > 30min) {
      // Paused: the timer is gone and no time brings a request.
      session->setSuspended(true);
      // The paused hour is not added to `elapsed`, which counts only the delays of polls. That
      // keeps the bounds on the number of requests valid.
      clock.clock.advance(1h);
      settle();
      EXPECT_EQ(api->requests.size(), requests);
      session->setSuspended(false);
      settle();
      ++paused;
      EXPECT_EQ(api->requests.size(), requests + 1);
      elapsed += delay;
      // Resuming has already made this round's request and replaced the timer, so there is no last
      // millisecond to wait for.
      continue;
    }
    clock.clock.advance(1ms);
    settle();
    EXPECT_EQ(api->requests.size(), requests + 1);
    elapsed += delay;
  }
  // An hour of delays of at most 288 s gives 3600 / 288 = 12 whole polls, and with the first check
  // at least 13. Delays of at least 192 s give 18, plus the first check and the one that crosses
  // the hour, so at most 20.
  EXPECT_GE(api->requests.size(), 1u + 3600 / 288);
  EXPECT_LE(api->requests.size(), 2u + 3600 / 192);
}

TEST_F(RemoteCompanionSessionTest, ATimerWhosePlannerCallFailsEndsQuietly) {
  api->automatic = petState(kPet);
  signIn();
  // Scripted before the start, so the planner call that draws the first timer's delay already
  // meets the error.
  engine_bridge::test_engine::with(
      [](engine_bridge::test_engine::Script& s) { s.reply = R"({"version":1,"error":"busy"})"; });
  startPet();
  settle();
  // Waits until the planner has really been asked. Otherwise the empty list of delays below could
  // just mean that the call had not happened yet.
  ASSERT_TRUE(runUntil([&] {
    return engine_bridge::test_engine::with(
        [](engine_bridge::test_engine::Script& s) { return !s.requests.empty(); });
  }));
  settle();
  clock.clock.advance(1h);
  settle();
  // The timer ended before it slept, so even an hour brings no second request. The phase still
  // comes from the launched preparation: a lost timer is not reported as a failure of the pet.
  EXPECT_TRUE(clock.delays.empty());
  EXPECT_EQ(api->requests.size(), 1u);
  EXPECT_EQ(session->phase(), Phase::preparing);
}

TEST_F(RemoteCompanionSessionTest, ReduceRefusesAReplyWithoutState) {
  signIn();
  startPet();
  ASSERT_FALSE(session->engineData);
  session->engineData = R"({"generation":9})";
  // The reply is well formed and has a value, but no "state" in it. Accepting it would leave the
  // session without the planner state that its next call has to send.
  engine_bridge::test_engine::with([](engine_bridge::test_engine::Script& s) {
    s.reply = R"({"version":1,"value":{"prepare":[]}})";
  });
  try {
    finish(session->reduce({{"kind", "revoke"}}, session->generation, CancellationToken()));
    ADD_FAILURE() << "a reply without state was taken";
  } catch (const APIError& error) {
    EXPECT_EQ(error.kind(), Kind::invalidResponse);
  }
  // A refused reply must not touch the saved state, so the next call can still continue from it.
  EXPECT_EQ(session->engineData, R"({"generation":9})");
  const Json sent = engine_bridge::test_engine::with(
      [](engine_bridge::test_engine::Script& s) { return Json::parse(s.requests.back()); });
  EXPECT_EQ(sent.at("state"), Json::parse(R"({"generation":9})"));
}

TEST_F(RemoteCompanionSessionTest, ReduceKeepsThePlannerStateAndRefusesStaleReplies) {
  signIn();
  startPet();
  const uint64_t g = session->generation;
  const Json target = {{"kind", "target"},
                       {"identity",
                        {{"account_id", kAccount},
                         {"character_id", kPet},
                         {"figure_id", 3},
                         {"content_environment", "production"},
                         {"scene_key", "home"},
                         {"revision", "r1"}}}};
  // No reply is scripted here, so the real planner answers and returns the state that is checked
  // below.
  const Json value = finish(session->reduce(target, g, CancellationToken()));
  const Json sent = engine_bridge::test_engine::with(
      [](engine_bridge::test_engine::Script& s) { return Json::parse(s.requests.back()); });
  EXPECT_EQ(sent.at("state"), Json::object());  // no saved state: the planner starts empty
  ASSERT_TRUE(session->engineData);
  EXPECT_EQ(Json::parse(*session->engineData)["target"]["revision"], "r1");
  // `reduce` moves the state out of the reply into `engineData`, so callers see only the planner's
  // instructions.
  EXPECT_FALSE(value.contains("state"));

  // A reply that arrives after a new generation is neither returned nor kept.
  const std::string kept = *session->engineData;
  // The task starts at the call and is still on its way when the generation changes. Its token is
  // not cancelled, so only the comparison of generations can turn the reply away.
  auto stale = session->reduce({{"kind", "presented"}, {"identity", target["identity"]}}, g,
                               CancellationToken());
  session->begin(kAccount);
  // Put back by hand after the new `begin`, so the last check can tell whether the stale reply
  // wrote over it.
  session->engineData = kept;
  try {
    finish(std::move(stale));
    ADD_FAILURE() << "a stale reply was taken";
  } catch (const APIError& error) {
    EXPECT_EQ(error.kind(), Kind::invalidResponse);
  }
  EXPECT_EQ(session->engineData, kept);
}

}  // namespace
}  // namespace preparation

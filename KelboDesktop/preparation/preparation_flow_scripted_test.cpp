// The preparation flow inside a real session, with the real planner behind
// the engine seam (its inputs recorded, one kind of request failing on
// demand), on a virtual clock, against a scripted content service and a
// scripted repository that log every call, and a scripted host.
#include "preparation/preparation_flow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/async/continuation.h"
#include "platform/json/encoding.h"
#include "preparation/preparation_test_support.h"
#include "testing/event_loop.h"

namespace preparation {
namespace {

namespace test_engine = engine_bridge::test_engine;
using content::RemoteCompanionCatalog;
using content::RemoteCompanionClip;
using content::RemoteCompanionResource;
using content::RemoteCompanionState;
using engine_bridge::APIError;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::Continuation;
using platform::json::Json;
using test_support::petState;
using testing_support::runUntil;
using testing_support::settle;
using Phase = RemoteCompanionSession::Phase;
using Kind = APIError::Kind;
using Installation = content::CompanionResourceProvider::Installation;
using Cached = content::CompanionResourceProvider::Cached;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

using test_support::kAccount;
using test_support::kPet;

// The kind is worked out from the two poses before they are moved into the clip: equal poses make
// a loop, different ones a transition. So clip("idle", "a", "a") is a loop and clip("down", "a",
// "b") a transition.
RemoteCompanionClip clip(std::string id, std::string from, std::string to) {
  RemoteCompanionClip made;
  made.kind = from == to ? "loop" : "transition";
  made.video_id = std::move(id);
  made.start_pose = std::move(from);
  made.end_pose = std::move(to);
  made.base_weight = 1;
  made.max_consecutive_plays = 2;
  return made;
}

// Two poses with a loop each and the transitions between them.
std::vector<RemoteCompanionClip> smallCatalog() {
  return {clip("idle", "a", "a"), clip("sit", "b", "b"), clip("down", "a", "b"),
          clip("up", "b", "a")};
}

// Makes `count` loops on the one pose "a", with ids "v0" up to "v" plus count - 1. Zero gives an
// empty catalog, which the paging test uses on purpose.
std::vector<RemoteCompanionClip> manyClips(size_t count) {
  std::vector<RemoteCompanionClip> clips;
  for (size_t index = 0; index < count; ++index) {
    clips.push_back(clip("v" + std::to_string(index), "a", "a"));
  }
  return clips;
}

// The planner failing on one kind of request: an event kind, "timing" or
// "cache". Guarded by the engine seam's mutex.
std::string& plannerFault() {
  // An empty string means no fault. The value is process-wide and so outlives a fixture, which is
  // why SetUp clears it before each run.
  static std::string kind;
  return kind;
}

// Tells requests apart by their top-level key and names an event by its own kind. Text that did
// not parse arrives as a discarded value, contains none of the keys and gets the empty kind.
std::string requestKind(const Json& request) {
  if (request.contains("event")) return request["event"].value("kind", "");
  if (request.contains("timing")) return "timing";
  if (request.contains("working_set")) return "cache";
  return "";
}

// Holds the first planner request of one kind on the engine's thread until
// the test lets it go.
struct PlannerHold {
  // Guards the three fields below: the engine's thread parks in wait() while the test thread calls
  // hold(), isHeld() and release().
  std::mutex mutex;
  std::condition_variable changed;
  std::string kind;
  bool held = false;
  bool released = false;

  void wait(const std::string& requestKind) {
    std::unique_lock lock(mutex);
    // A request passes when no hold is set, when it is of another kind, or once release() has been
    // called. `released` stays true until the next hold(), so after the first parked request later
    // ones of the same kind go through as well.
    if (kind.empty() || requestKind != kind || released) return;
    held = true;
    // Waiting gives up the mutex, so isHeld() and release() can take it meanwhile. The predicate
    // keeps a spurious wakeup from letting the request go early.
    changed.wait(lock, [&] { return released; });
  }
  bool isHeld() {
    std::lock_guard lock(mutex);
    return held;
  }
  void hold(std::string requestKind) {
    std::lock_guard lock(mutex);
    kind = std::move(requestKind);
    // The hold is one static object shared by all tests, so arming it must also undo the release
    // left by the previous use or by TearDown.
    held = released = false;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
PlannerHold& plannerHold() {
  static PlannerHold hold;
  return hold;
}

// Stands in for the engine's companion call. It parks on the hold first, outside the engine seam's
// mutex, so that the test thread can still read the recorded requests while a request is held. The
// fault is looked up after that, so a fault set during the hold still applies.
KelboBytes faultyCompanionCall(const uint8_t* request, size_t len) {
  const std::string text(reinterpret_cast<const char*>(request), len);
  const std::string kind = requestKind(Json::parse(text, nullptr, false));
  plannerHold().wait(kind);
  const bool fails = test_engine::with(
      [&](test_engine::Script&) { return !plannerFault().empty() && plannerFault() == kind; });
  // A failing request returns before statelessCall, so it is recorded here by hand. Tests that
  // list the events thus see the refused one too. The lock is taken only after with() has
  // returned, not inside it.
  if (fails) {
    std::lock_guard lock(test_engine::mutex());
    test_engine::script().requests.push_back(text);
    return test_engine::madeUp(R"({"version":1,"error":"scripted_fault"})");
  }
  return test_engine::statelessCall<kelbo_companion_call>(request, len);
}

// Copies the test engine's table and swaps one entry, so the other calls keep their usual test
// behaviour. The table is static and built once, so the reference stays valid for engines that
// outlive a single test.
const engine_bridge::EngineApi& plannerSeam() {
  static const engine_bridge::EngineApi table = [] {
    engine_bridge::EngineApi t = test_engine::api();
    t.companionCall = faultyCompanionCall;
    return t;
  }();
  return table;
}

// The planner's requests as the engine saw them.
std::vector<Json> plannerRequests() {
  // Returns parsed copies, so the caller can look at them after with() has ended, even if the
  // engine's thread goes on to record more requests.
  return test_engine::with([](test_engine::Script& s) {
    std::vector<Json> all;
    for (const auto& request : s.requests) all.push_back(Json::parse(request));
    return all;
  });
}

// Keeps the order of the requests and drops the timing and cache ones. For a catalog that fits in
// one page the first three events are therefore target, page and resume, and the tests rely on
// those positions.
std::vector<Json> plannerEvents() {
  std::vector<Json> events;
  for (const Json& request : plannerRequests()) {
    if (request.contains("event")) events.push_back(request["event"]);
  }
  return events;
}

Strings eventKinds() {
  Strings kinds;
  for (const Json& event : plannerEvents()) kinds.push_back(event["kind"]);
  return kinds;
}

// Holds a call until the test lets it go (or its token is cancelled).
struct Holds {
  // Names of the operations to stop at. `reached` notes each held call as it arrives, and
  // `waiting` keeps the continuations that resume them.
  std::set<std::string> held;
  std::vector<std::string> reached;
  std::deque<Continuation<void>> waiting;

  // A name that is not held finishes without suspending. The scripts pass a token for catalog,
  // prepare and receive, so cancelling ends those waits; cached, begin and install pass none and
  // stay parked until releaseAll(), even when their flow has been cancelled.
  QCoro::Task<void> pass(const std::string& name, CancellationToken token = {}) {
    if (!held.count(name)) co_return;
    reached.push_back(name);
    const auto park = [this](const Continuation<void>& next) { waiting.push_back(next); };
    co_await platform::async::suspend<void>(token, park);
  }
  void releaseAll() {
    // The names are cleared before anything is resumed, so a call that a resumed coroutine makes
    // next goes straight through instead of joining the queue that is being walked.
    held.clear();
    for (auto& next : waiting) next.resume();
    waiting.clear();
  }
};

// The content service: the pet's state, its catalog and prepare replies
// (each clip "ready" unless its queue of statuses says otherwise).
class ScriptedContent final : public content::CompanionContentProvider {
 public:
  // Both the state and the catalog replies carry this value, so changing its revision and then
  // calling check() on the session is how a test moves the server to a new target.
  RemoteCompanionState current = petState(kPet);
  std::vector<RemoteCompanionClip> clips = smallCatalog();
  // Each prepare that names a video takes one status from the front of its queue. With {"failed"}
  // the first reply says failed and any later one says ready.
  std::map<std::string, std::deque<std::string>> statuses;
  // Prepare replies in which every clip is still processing, each with the
  // poll interval at its place in the reply (none beyond).
  int processingReplies = 0;
  std::vector<std::optional<int64_t>> pollAfter;
  // Keyed by operation, "catalog" or "prepare". A fault is thrown once and then removed, so a
  // repeated call succeeds.
  std::map<std::string, std::exception_ptr> faults;
  // Borrowed from the fixture, as `holds` is. Both are set in SetUp and used without a null check,
  // so they must be in place before the session makes its first call.
  Strings* log = nullptr;
  Holds* holds = nullptr;

  // Neither logged nor held, so the session's checks of the state do not show up among the calls
  // that the tests compare.
  QCoro::Task<RemoteCompanionState> state(int64_t, CancellationToken) override {
    co_return current;
  }
  QCoro::Task<RemoteCompanionCatalog> catalog(int64_t, std::string revision,
                                              CancellationToken token) override {
    // The call is logged before the hold and the fault, so the log shows an attempt even when it
    // is parked, cancelled or failing. The other logged operations that can be held or fail keep
    // the same order.
    log->push_back("catalog " + revision);
    co_await holds->pass("catalog", token);
    fail("catalog");
    co_return RemoteCompanionCatalog{current, clips};
  }
  QCoro::Task<std::vector<RemoteCompanionResource>> prepare(int64_t, std::string, Strings videos,
                                                            CancellationToken token) override {
    std::string line = "prepare";
    for (const auto& video : videos) line += " " + video;
    log->push_back(line);
    co_await holds->pass("prepare", token);
    fail("prepare");
    // A processing reply counts for the whole request, not for one clip. It overrides the status
    // taken from the queue, but the queue still moves on by one.
    const bool processing = processingReplies > 0;
    if (processing) --processingReplies;
    std::vector<RemoteCompanionResource> resources;
    for (const auto& video : videos) {
      RemoteCompanionResource resource;
      resource.video_id = video;
      auto& queue = statuses[video];
      resource.status = queue.empty() ? "ready" : queue.front();
      if (!queue.empty()) queue.pop_front();
      if (processing) {
        resource.status = "processing";
        // The interval is picked by the clip's place in the reply. With {5000, nullopt} the first
        // clip names 5000 ms and the second names none, so the flow counts its default of 3000 for
        // the second and waits at least the larger, 5000.
        if (resources.size() < pollAfter.size())
          resource.poll_after_ms = pollAfter[resources.size()];
      }
      resources.push_back(resource);
    }
    co_return resources;
  }

 private:
  void fail(const std::string& operation) {
    const auto found = faults.find(operation);
    if (found == faults.end()) return;
    // The pointer is copied out first, because erasing the entry destroys the one in the map and
    // the rethrow comes after the erase.
    const auto error = found->second;
    faults.erase(found);
    std::rethrow_exception(error);
  }
};

// The repository: stages, installs and holds as plain records; every call
// logged.
class ScriptedResources final : public content::CompanionResourceProvider {
 public:
  // Returned whatever account, pet and environment are asked for. A mismatch therefore has to be
  // written into the entry's grant, where the flow itself compares it with the state.
  std::optional<Cached> cachedEntry;
  // begin() hands out this catalog and the `restored` clips as the contents of a reopened stage.
  // Left empty, they describe a new stage with nothing to show.
  std::optional<std::string> baseCatalog;
  Strings restored;
  std::map<std::string, std::exception_ptr> faults;
  // Points at the clip list of the scripted content, so a staged clip gets the same poses and kind
  // that the planner was given in the catalog pages.
  std::vector<RemoteCompanionClip>* catalogClips = nullptr;
  Strings* log = nullptr;
  Holds* holds = nullptr;
  int installs = 0;
  // Every install answers the first catalog id (content the library
  // already had under that id).
  bool sameCatalog = false;

  QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>> libraryToken() override {
    co_return std::shared_ptr<engine_bridge::LibraryToken>();
  }
  QCoro::Task<std::optional<Cached>> cached(int64_t, int64_t, std::string) override {
    log->push_back("cached");
    co_await holds->pass("cached");
    fail("cached");
    co_return cachedEntry;
  }
  QCoro::Task<Installation> begin(int64_t, RemoteCompanionCatalog catalog) override {
    log->push_back("begin");
    co_await holds->pass("begin");
    // Throws before a stage exists. A flow that fails here has no installation to release, so the
    // log then holds no "finish" line.
    fail("begin");
    Installation installation;
    installation.stage = "stage";
    installation.catalog = std::move(catalog);
    installation.baseCatalog = baseCatalog;
    for (const auto& video : restored) installation.clips.push_back(staged(video));
    co_return installation;
  }
  // Works on its own copy of the installation and returns it with one clip more. When it throws,
  // the flow's assignment does not happen and the stage keeps the clips it had. Faults are set per
  // clip, as in "receive idle", while the hold is for the operation as a whole.
  QCoro::Task<Installation> receive(RemoteCompanionResource resource, Installation installation,
                                    CancellationToken token) override {
    log->push_back("receive " + resource.video_id);
    co_await holds->pass("receive", token);
    fail("receive " + resource.video_id);
    installation.clips.push_back(staged(resource.video_id));
    co_return installation;
  }
  QCoro::Task<std::string> install(Installation installation, std::string initial) override {
    log->push_back("install " + std::to_string(installation.clips.size()) + " " + initial);
    co_await holds->pass("install");
    fail("install");
    // Counted after the fault check, so a failed install uses up no number. Successful ones give
    // "installed-1", "installed-2" and so on, unless `sameCatalog` pins the answer to
    // "installed-1".
    ++installs;
    co_return "installed-" + std::to_string(sameCatalog ? 1 : installs);
  }
  QCoro::Task<uint64_t> neededBytes(std::vector<RemoteCompanionResource>,
                                    CancellationToken) override {
    co_return uint64_t{0};
  }
  // Like unpin(), it has neither a hold nor a fault, so a flow that is ending can complete its
  // releases in every test here.
  QCoro::Task<void> finish(Installation installation) override {
    log->push_back("finish " + installation.stage);
    co_return;
  }
  QCoro::Task<void> unpin(std::string catalog) override {
    log->push_back("unpin " + catalog);
    co_return;
  }
  QCoro::Task<void> forget(int64_t) override { co_return; }
  QCoro::Task<void> forgetCharacter(int64_t, int64_t) override { co_return; }
  QCoro::Task<void> close() override { co_return; }

 private:
  // Fills in poses and kind from the catalog entry with the same id. An id that the catalog does
  // not contain gives a clip with the id alone.
  content::resource_repository::InstalledClip staged(const std::string& video) const {
    content::resource_repository::InstalledClip installed;
    installed.videoId = video;
    for (const auto& known : *catalogClips) {
      if (known.video_id != video) continue;
      installed.startPose = known.start_pose;
      installed.endPose = known.end_pose;
      installed.kind = known.kind;
    }
    return installed;
  }
  void fail(const std::string& operation) {
    const auto found = faults.find(operation);
    if (found == faults.end()) return;
    const auto error = found->second;
    faults.erase(found);
    std::rethrow_exception(error);
  }
};

// The waits of the flow: shorter than any poll of the state.
std::vector<platform::async::Duration> flowWaits(const test_support::WatchedClock& clock) {
  // The session and the flow are given the same clock, so the delays of both are recorded in it.
  // The bound is strict and also drops a delay of exactly 192 seconds.
  std::vector<platform::async::Duration> waits;
  for (const auto delay : clock.delays) {
    if (delay < 192s) waits.push_back(delay);
  }
  return waits;
}

Cached cachedEntry(const RemoteCompanionState& state, std::vector<RemoteCompanionClip> clips,
                   Strings videos) {
  Cached entry;
  // With version 1 the grant counts as having current metadata. Tests reset it or set it to 0 to
  // get an entry that may still be shown but whose catalog must be fetched again.
  entry.grant.metadata_version = 1;
  // These are the fields that the flow's grantMatches() compares with the state it was launched
  // for. An entry built from the state of "r0" therefore does not match a server at "r1" and is
  // unpinned without being shown.
  entry.grant.account_id = kAccount;
  entry.grant.character_id = kPet;
  entry.grant.figure_id = state.figure_id;
  entry.grant.content_environment = state.content_environment;
  entry.grant.scene_key = state.scene_key;
  entry.grant.revision = state.revision;
  entry.grant.clips = std::move(clips);
  entry.catalog = "cached-1";
  entry.videos = std::move(videos);
  return entry;
}

class PreparationFlowTest : public ::testing::Test {
 public:
  // How the host answers a catalog offered to it: true at once, false at once, or not until the
  // test calls the reply kept in `hostReplies`.
  enum class Host { accepts, refuses, holds };

  void SetUp() override {
    test_engine::reset();
    test_engine::with([](test_engine::Script&) { plannerFault().clear(); });
    content->log = &log;
    content->holds = &holds;
    resources->log = &log;
    resources->holds = &holds;
    resources->catalogClips = &content->clips;
    auto planner = std::make_shared<engine_bridge::CoreCompanionEngine>(plannerSeam());
    // The fixture keeps only a weak pointer, so the engine lives exactly as long as the session
    // and the flows use it. TearDown reads its expiry as the sign that they are finished.
    engine = planner;
    RemoteCompanionSession::Collaborators collaborators{
        content,      resources, planner, std::make_unique<test_support::ScriptedConnectivity>(),
        "production", nullptr,   &clock,  preparationFlow({content, resources, planner, &clock})};
    session = std::make_unique<RemoteCompanionSession>(std::move(collaborators));
    QObject::connect(session.get(), &RemoteCompanionSession::phaseChanged,
                     [this](Phase phase) { phases.push_back(phase); });
    // Set, like `revoked`, before begin(), so no offer can come before there is someone to answer
    // it. In holding mode the reply is copied out and can be called after this callback has
    // returned.
    session->present = [this](auto, std::string catalog, uint64_t,
                              std::function<void(bool)> reply) {
      log.push_back("present " + catalog);
      if (host == Host::holds) {
        hostReplies.push_back(reply);
      } else {
        reply(host == Host::accepts);
      }
    };
    session->revoked = [this] { log.push_back("revoked"); };
    session->begin(kAccount);
  }

  void TearDown() override {
    // Parked calls and planner requests are let go before the session is destroyed, since a flow
    // stuck in one of them would keep the engine alive and the wait below would not end.
    holds.releaseAll();
    plannerHold().release();
    session.reset();
    // Waits until the last flow has dropped its services. Otherwise an old flow could still write
    // to `log` or reach the test engine while the next case resets them.
    ASSERT_TRUE(runUntil([&] { return engine.expired(); }));
    settle();
  }

  // A fresh session, services and records for the next case of a table.
  void restart() {
    // Everything must have stopped before the records are cleared, and SetUp comes last because it
    // wires the new content and repository into a new session. The clock object stays, so virtual
    // time runs on from case to case; only its recorded delays are dropped.
    TearDown();
    log.clear();
    phases.clear();
    completions.clear();
    hostReplies.clear();
    clock.delays.clear();
    host = Host::accepts;
    content = std::make_shared<ScriptedContent>();
    resources = std::make_shared<ScriptedResources>();
    SetUp();
  }

  void startPet() {
    session->start(kPet, [this](bool result) { completions.push_back(result); });
  }

  // Starts the pet and runs until its flow has ended.
  void prepareToTheEnd() {
    startPet();
    // Having no prepare task is also true before a flow has been launched, so the wait asks for
    // the timer as well. The assertion ends only this helper on failure, not the test that called
    // it.
    ASSERT_TRUE(runUntil([&] { return session->hasTimer() && !session->hasPrepareTask(); }));
    settle();
  }

  void faultPlanner(std::string kind) {
    // Unlike the faults of the scripted services, this one is not used up: every request of the
    // kind fails until SetUp clears it.
    test_engine::with([&](test_engine::Script&) { plannerFault() = kind; });
  }

  Strings logged(const std::string& prefix) const {
    Strings lines;
    for (const auto& line : log) {
      // Matches at the start of the line only, so "install" finds "install 4 idle" but not
      // "present installed-1" or "unpin installed-1".
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  size_t position(const std::string& line) const {
    // Gives the first occurrence. A line that was not logged gets log.size() and so compares as
    // later than every logged one.
    return std::find(log.begin(), log.end(), line) - log.begin();
  }

  std::shared_ptr<ScriptedContent> content = std::make_shared<ScriptedContent>();
  std::shared_ptr<ScriptedResources> resources = std::make_shared<ScriptedResources>();
  // The session and the flow hold its address, so both must be finished before it goes; TearDown
  // sees to that before the members are destroyed.
  test_support::WatchedClock clock;
  std::weak_ptr<engine_bridge::CoreCompanionEngine> engine;
  std::unique_ptr<RemoteCompanionSession> session;
  Holds holds;
  Strings log;
  std::vector<Phase> phases;
  std::vector<bool> completions;
  std::vector<std::function<void(bool)>> hostReplies;
  Host host = Host::accepts;
};

TEST_F(PreparationFlowTest, FirstFlowFeedsThePlannerAndPresentsOnceASafeStartIsReady) {
  prepareToTheEnd();
  EXPECT_EQ(session->phase(), Phase::active);
  EXPECT_EQ(completions, std::vector<bool>{true});
  EXPECT_EQ(session->activeCatalog, "installed-" + std::to_string(resources->installs));
  EXPECT_EQ(session->activeTarget, "101:3:home:r1");
  EXPECT_EQ(session->activeCharacter, kPet);

  // The target goes to an empty planner state; one page; an empty resume.
  const auto requests = plannerRequests();
  const auto target = std::find_if(requests.begin(), requests.end(), [](const Json& request) {
    return request.contains("event") && request["event"]["kind"] == "target";
  });
  ASSERT_NE(target, requests.end());
  // The flow clears the session's planner data just before this event, so the target must arrive
  // with an empty object as its state.
  EXPECT_EQ((*target)["state"], Json::object());
  const Json identity = {{"account_id", kAccount}, {"character_id", kPet},
                         {"figure_id", 3},         {"content_environment", "production"},
                         {"scene_key", "home"},    {"revision", "r1"}};
  EXPECT_EQ((*target)["event"]["identity"], identity);
  const auto events = plannerEvents();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1]["clips"], platform::json::encode(content->clips));
  EXPECT_EQ(events[1]["has_more"], false);
  EXPECT_EQ(events[2],
            (Json{{"kind", "resume"}, {"identity", identity}, {"ready", Json::array()}}));

  // Every clip the planner asked for was staged, the last install holds
  // them all, and the stage and the install's pin are released in order.
  const Strings installs = logged("install");
  ASSERT_FALSE(installs.empty());
  // The first ten characters are "install ", a one-digit count and a space. The start clip after
  // them is left out, because the planner chooses it.
  EXPECT_EQ(installs.back().substr(0, 10),
            "install " + std::to_string(logged("receive").size()) + " ");
  const std::string last = "installed-" + std::to_string(installs.size());
  EXPECT_LT(position("finish stage"), position("unpin " + last));
  // One unpin per install: each later install drops the pin of the one before it, and closing the
  // flow drops the last.
  EXPECT_EQ(logged("unpin").size(), installs.size());
  EXPECT_EQ(eventKinds().back(), "presented");
}

TEST_F(PreparationFlowTest, CachedContent) {
  const auto state = petState(kPet);
  struct Case {
    const char* name;
    std::function<void(PreparationFlowTest&)> arrange;
    Strings calls;  // content and repository calls up to the first prepare
    Strings events;
    bool hostAsked;
  };
  const Strings allReady = {"idle", "sit", "down", "up"};
  const Case cases[] = {
      {"complete and current: nothing more",
       [&](auto& t) { t.resources->cachedEntry = cachedEntry(state, smallCatalog(), allReady); },
       {"cached", "unpin cached-1"},
       {},
       true},
      {"already on screen: the host is not asked",
       [&](auto& t) {
         // The flow compares this with the entry's catalog and skips the host when they are equal,
         // yet still marks the pet active and answers the completion.
         t.resources->cachedEntry = cachedEntry(state, smallCatalog(), allReady);
         t.session->activeCatalog = "cached-1";
       },
       {"cached", "unpin cached-1"},
       {},
       false},
      {"another revision: unpinned before the catalog request",
       [&](auto& t) {
         t.resources->cachedEntry = cachedEntry(petState(kPet, "r0"), smallCatalog(), allReady);
       },
       {"cached", "unpin cached-1", "catalog r1", "begin"},
       {"target", "page", "resume"},
       false},
      {"old metadata: the catalog is fetched again",
       [&](auto& t) {
         t.resources->cachedEntry = cachedEntry(state, smallCatalog(), allReady);
         // The grant still matches the state, so the cached catalog is shown. Only the clip list
         // is distrusted, which is why a catalog request follows although every video is
         // installed.
         t.resources->cachedEntry->grant.metadata_version.reset();
       },
       {"cached", "unpin cached-1", "catalog r1", "begin"},
       {"target", "page", "resume"},
       true},
      {"incomplete with current metadata: the grant's clips are paged",
       [&](auto& t) { t.resources->cachedEntry = cachedEntry(state, smallCatalog(), {"idle"}); },
       {"cached", "unpin cached-1", "begin"},
       {"target", "page", "resume"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    c.arrange(*this);
    prepareToTheEnd();
    Strings calls;
    for (const auto& line : log) {
      // Collecting stops at the first prepare request, since what follows depends on the planner's
      // order. Offers to the host are left out here and counted separately below.
      if (line.rfind("prepare", 0) == 0) break;
      if (line.rfind("present", 0) != 0) calls.push_back(line);
    }
    EXPECT_EQ(calls, c.calls);
    Strings early = eventKinds();
    // The smaller size is taken because resizing an empty list to three would add empty strings,
    // and the complete entry is expected to send no events at all.
    early.resize(std::min<size_t>(early.size(), 3));
    EXPECT_EQ(early, c.events);
    EXPECT_EQ(logged("present cached-1").size(), c.hostAsked ? 1u : 0u);
    EXPECT_EQ(session->phase(), Phase::active);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(session->hasPrepareTask());
  }
}

TEST_F(PreparationFlowTest, PagesOfAtMost256Clips) {
  struct Case {
    size_t clips;
    std::vector<std::tuple<size_t, size_t, bool, size_t>> pages;  // offset, next, more, count
  };
  // The flow's loop runs up to at least one, so an empty catalog still sends one closing page. For
  // 257 clips the first page covers 0 to 256 with more to come and the second covers 256 to 257;
  // for exactly 512 there is no empty third page.
  const Case cases[] = {
      {0, {{0, 0, false, 0}}},
      {256, {{0, 256, false, 256}}},
      {257, {{0, 256, true, 256}, {256, 257, false, 1}}},
      {512, {{0, 256, true, 256}, {256, 512, false, 256}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clips);
    restart();
    content->clips = manyClips(c.clips);
    startPet();
    // The stage is opened only after the last page has been accepted, so its log line shows that
    // paging is done. A completion also ends the wait, for a flow that fails earlier.
    ASSERT_TRUE(runUntil([&] { return !logged("begin").empty() || !completions.empty(); }));
    settle();
    std::vector<std::tuple<size_t, size_t, bool, size_t>> pages;
    for (const Json& event : plannerEvents()) {
      if (event["kind"] != "page") continue;
      pages.emplace_back(event["offset"], event["next_offset"], event["has_more"],
                         event["clips"].size());
    }
    EXPECT_EQ(pages, c.pages);
  }
}

TEST_F(PreparationFlowTest, ProcessingPassesWaitOnThePlannersDelays) {
  struct Case {
    const char* name;
    std::vector<std::optional<int64_t>> pollAfter;
    int processingPasses;
    std::vector<platform::async::Duration> waits;
    std::vector<int64_t> minimums;
  };
  // Expected waits are the larger of the planner's growing step and the server's minimum. In the
  // second case the minimum is 5000, so the first wait is 5 s instead of 3 s, while the second
  // step of 6 s already exceeds it. In the third the clip without an interval counts as 3000 and
  // outweighs the 1000.
  const Case cases[] = {
      {"growing waits", {}, 5, {3s, 6s, 12s, 24s, 30s}, {3000, 3000, 3000, 3000, 3000}},
      {"server asks for longer", {5000, std::nullopt}, 2, {5s, 6s}, {5000, 5000}},
      {"server asks for shorter", {1000, std::nullopt}, 1, {3s}, {3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    content->processingReplies = c.processingPasses;
    content->pollAfter = c.pollAfter;
    startPet();
    for (int pass = 0; pass < c.processingPasses; ++pass) {
      // The clock may move only once the flow's sleep is recorded; time advanced earlier would not
      // count towards that sleep. The clock then moves by exactly the recorded wait, so each pass
      // is woken once.
      ASSERT_TRUE(runUntil([&] { return flowWaits(clock).size() == size_t(pass) + 1; }));
      // A pass that found only processing clips tells the planner nothing.
      EXPECT_EQ(eventKinds().back(), "resume");
      clock.clock.advance(flowWaits(clock).back());
    }
    ASSERT_TRUE(runUntil([&] { return !session->hasPrepareTask(); }));
    EXPECT_EQ(flowWaits(clock), c.waits);
    std::vector<int64_t> minimums;
    std::vector<int64_t> attempts;
    for (const Json& request : plannerRequests()) {
      // The waits of these flows have a minimum of at least 3000, so timing requests with a
      // minimum of zero are not theirs and are skipped.
      if (!request.contains("timing") || request["timing"]["server_min_ms"] == 0) continue;
      minimums.push_back(request["timing"]["server_min_ms"]);
      attempts.push_back(request["timing"]["attempt"]);
    }
    EXPECT_EQ(minimums, c.minimums);
    // The flow counts attempts from zero and adds one per wait. No pass in between goes without
    // processing clips, so the count is never reset.
    for (size_t index = 0; index < attempts.size(); ++index) EXPECT_EQ(attempts[index], index);
    // The same order is sent again after each wait.
    const Strings prepares = logged("prepare");
    for (int pass = 1; pass <= c.processingPasses; ++pass) EXPECT_EQ(prepares[pass], prepares[0]);
    EXPECT_EQ(session->phase(), Phase::active);
  }
}

TEST_F(PreparationFlowTest, ReopenedStage) {
  struct Case {
    const char* name;
    std::optional<std::string> base;
    std::optional<std::string> onScreen;
    Strings restored;
    bool basePresented;
  };
  const Case cases[] = {
      {"base not on screen is presented first", "base-1", std::nullopt, {"idle"}, true},
      {"base on screen is not asked again", "base-1", "base-1", {"idle"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    resources->baseCatalog = c.base;
    resources->restored = c.restored;
    // Must be set before the pet starts: the flow takes the catalog on screen from here when it
    // begins and compares the stage's base catalog with it.
    session->activeCatalog = c.onScreen;
    prepareToTheEnd();
    EXPECT_EQ(logged("present base-1").size(), c.basePresented ? 1u : 0u);
    const Strings kinds = eventKinds();
    // Positions 0 to 2 hold target, page and resume. A base that was shown adds its "presented"
    // right after them, while otherwise the fourth event comes from the first prepare pass.
    EXPECT_EQ(kinds[3] == "presented", c.basePresented);
    if (c.basePresented) {
      EXPECT_LT(position("present base-1"), position(logged("prepare")[0]));
    }
    EXPECT_EQ(session->phase(), Phase::active);
    EXPECT_EQ(completions, std::vector<bool>{true});
    // The resume event lists what the stage carried over.
    EXPECT_EQ(plannerEvents()[2]["ready"], Json(c.restored));
  }
}

TEST_F(PreparationFlowTest, ResumeWithoutOrders) {
  // The planner's order for a stage that holds every clip is empty.
  resources->restored = {"idle", "sit", "down", "up"};
  prepareToTheEnd();
  EXPECT_TRUE(logged("prepare").empty());
  EXPECT_TRUE(logged("install").empty());
  EXPECT_EQ(log.back(), "finish stage");
  // The restored clips count as already installed, so the empty order is no failure, but nothing
  // was installed or shown in this run either. The phase therefore stays at preparing and the
  // completion is not answered.
  EXPECT_EQ(session->phase(), Phase::preparing);
  EXPECT_TRUE(completions.empty());

  // An empty stage with nothing to prepare has nothing to show.
  restart();
  // A single transition gives the planner nothing to order. With no order and no clip in the stage
  // the flow refuses, which fails the pet.
  content->clips = {clip("up", "b", "a")};
  prepareToTheEnd();
  EXPECT_EQ(session->phase(), Phase::failed);
  EXPECT_EQ(completions, std::vector<bool>{false});
}

TEST_F(PreparationFlowTest, ASecondInstallUnpinsTheFirstBeforeItIsShown) {
  prepareToTheEnd();
  const Strings installs = logged("install");
  // The first install comes as soon as the planner names a start clip, the second only when its
  // order is empty. Clips that become ready in between wait for the second, so two installs cover
  // the whole catalog.
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_LT(position(installs[1]), position("unpin installed-1"));
  EXPECT_LT(position("unpin installed-1"), position("present installed-2"));
  EXPECT_EQ(session->activeCatalog, "installed-2");
  EXPECT_EQ(logged("present"), (Strings{"present installed-1", "present installed-2"}));
  EXPECT_EQ(logged("unpin"), (Strings{"unpin installed-1", "unpin installed-2"}));
}

TEST_F(PreparationFlowTest, AnInstallOfTheCatalogOnScreenIsNotShownAgain) {
  resources->sameCatalog = true;
  prepareToTheEnd();
  ASSERT_EQ(logged("install").size(), 2u);
  EXPECT_EQ(logged("present"), Strings{"present installed-1"});
  const Strings kinds = eventKinds();
  // The planner is told after every install, even when the host was not asked because the catalog
  // id is the one already shown.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "presented"), 2);
  EXPECT_EQ(session->phase(), Phase::active);
  EXPECT_EQ(completions, std::vector<bool>{true});
  // Each install's hold is dropped once.
  EXPECT_EQ(logged("unpin"), (Strings{"unpin installed-1", "unpin installed-1"}));
}

TEST_F(PreparationFlowTest, PauseWhileTheHostDecidesOnTheCachedCatalogEndsAfterIt) {
  resources->cachedEntry = cachedEntry(petState(kPet), smallCatalog(), {"idle"});
  host = Host::holds;
  startPet();
  ASSERT_TRUE(runUntil([&] { return !hostReplies.empty(); }));
  session->setSuspended(true);
  // Pausing does not cancel a flow that is running. The flow looks at the pause itself, once the
  // host has answered.
  EXPECT_TRUE(session->hasPrepareTask());
  hostReplies.front()(true);
  ASSERT_TRUE(runUntil([&] { return !session->hasPrepareTask(); }));
  EXPECT_EQ(session->phase(), Phase::active);
  EXPECT_EQ(completions, std::vector<bool>{true});
  // After the cached catalog is shown, the paused flow drops its pin and ends before asking the
  // planner whether the cache is complete, so there is no catalog request and no stage.
  EXPECT_EQ(log, (Strings{"cached", "present cached-1", "unpin cached-1"}));
  EXPECT_EQ(plannerEvents(), std::vector<Json>{});
}

// Where the flow fails, and what the session shows and the flow releases.
TEST_F(PreparationFlowTest, FailurePoints) {
  const auto error = [](Kind kind, std::optional<int64_t> status = std::nullopt) {
    return std::make_exception_ptr(APIError(kind, status));
  };
  const auto state = petState(kPet);
  const Strings allReady = {"idle", "sit", "down", "up"};
  // `completions` and `unpinned` are compared as whole lists, so an answer given twice or a pin
  // dropped twice also fails a case.
  struct Case {
    const char* name;
    std::function<void(PreparationFlowTest&)> arrange;
    Phase phase;
    std::vector<bool> completions;
    Strings unpinned;
    bool stageReleased;
    bool revoked = false;
  };
  // The outcome depends on where an error occurs, not just on the error. The same 403 that revokes
  // the pet at the catalog request only marks one clip as failed while receiving, because the flow
  // catches it there and goes on.
  const Case cases[] = {
      {"cached lookup",
       [&](auto& t) { t.resources->faults["cached"] = error(Kind::network); },
       Phase::failed,
       {false},
       {},
       false},
      {"host refuses the cached catalog",
       [&](auto& t) {
         t.resources->cachedEntry = cachedEntry(state, smallCatalog(), allReady);
         t.host = Host::refuses;
       },
       Phase::failed,
       {false},
       {"unpin cached-1"},
       false},
      {"cache check of old metadata keeps active",
       [&](auto& t) {
         t.resources->cachedEntry = cachedEntry(state, smallCatalog(), allReady);
         // An old version makes the flow a refresh of content already on screen. An error after
         // that point, here in the cache check, therefore puts the phase back to active instead of
         // failed.
         t.resources->cachedEntry->grant.metadata_version = 0;
         t.faultPlanner("cache");
       },
       Phase::active,
       {true},
       {"unpin cached-1"},
       false},
      {"catalog while refreshing keeps active",
       [&](auto& t) {
         t.resources->cachedEntry = cachedEntry(state, smallCatalog(), allReady);
         // The pin is dropped right after the cache check, before the catalog request that fails.
         // The flow forgets it at that moment, so closing does not unpin it a second time.
         t.resources->cachedEntry->grant.metadata_version.reset();
         t.content->faults["catalog"] = error(Kind::http, 500);
       },
       Phase::active,
       {true},
       {"unpin cached-1"},
       false},
      {"catalog",
       [&](auto& t) { t.content->faults["catalog"] = error(Kind::timeout); },
       Phase::failed,
       {false},
       {},
       false},
      {"target event",
       [&](auto& t) { t.faultPlanner("target"); },
       Phase::failed,
       {false},
       {},
       false},
      {"page event", [&](auto& t) { t.faultPlanner("page"); }, Phase::failed, {false}, {}, false},
      {"stage",
       [&](auto& t) { t.resources->faults["begin"] = error(Kind::invalidResponse); },
       Phase::failed,
       {false},
       {},
       false},
      {"resume event",
       [&](auto& t) { t.faultPlanner("resume"); },
       Phase::failed,
       {false},
       {},
       true},
      {"host refuses the base catalog",
       [&](auto& t) {
         // The flow takes no pin on a stage's base catalog, so when the host refuses it only the
         // stage is released.
         t.resources->baseCatalog = "base-1";
         t.host = Host::refuses;
       },
       Phase::failed,
       {false},
       {},
       true},
      {"prepare: server error is failed, never offline",
       [&](auto& t) { t.content->faults["prepare"] = error(Kind::http, 500); },
       Phase::failed,
       {false},
       {},
       true},
      {"prepare: network error",
       [&](auto& t) { t.content->faults["prepare"] = error(Kind::network); },
       Phase::failed,
       {false},
       {},
       true},
      {"unknown status",
       [&](auto& t) { t.content->statuses["idle"] = {"queued"}; },
       Phase::failed,
       {false},
       {},
       true},
      {"failed event of a failed clip",
       [&](auto& t) {
         t.content->statuses["idle"] = {"failed"};
         t.faultPlanner("failed");
       },
       Phase::failed,
       {false},
       {},
       true},
      {"receive failure is a failed clip and the flow goes on",
       [&](auto& t) { t.resources->faults["receive down"] = error(Kind::invalidResponse, 403); },
       Phase::active,
       {true},
       {"unpin <last>"},
       true},
      {"failed event after a receive failure",
       [&](auto& t) {
         t.resources->faults["receive idle"] = error(Kind::invalidResponse);
         // The failed receive is caught and reported to the planner, but that report is made
         // outside the catch, so its own failure ends the flow.
         t.faultPlanner("failed");
       },
       Phase::failed,
       {false},
       {},
       true},
      {"install",
       [&](auto& t) { t.resources->faults["install"] = error(Kind::invalidResponse); },
       Phase::failed,
       {false},
       {},
       true},
      {"host refuses the installed catalog",
       [&](auto& t) { t.host = Host::refuses; },
       Phase::failed,
       {false},
       {"unpin installed-1"},
       true},
      {"presented event",
       [&](auto& t) { t.faultPlanner("presented"); },
       Phase::failed,
       {false},
       {"unpin installed-1"},
       true},
      {"a cancellation while still current is not reported",
       [&](auto& t) {
         // A cancellation that is not caused by the session moving on changes neither phase nor
         // completion; the flow only releases its stage.
         t.resources->faults["install"] = std::make_exception_ptr(CancellationError());
       },
       Phase::preparing,
       {},
       {},
       true},
      {"delays",
       [&](auto& t) {
         t.content->processingReplies = 1;
         t.faultPlanner("timing");
       },
       Phase::failed,
       {false},
       {},
       true},
      {"denial at the catalog revokes",
       [&](auto& t) { t.content->faults["catalog"] = error(Kind::invalidResponse, 403); },
       Phase::idle,
       {false},
       {},
       false,
       true},
      {"denial at the stage revokes",
       [&](auto& t) {
         t.resources->faults["begin"] =
             std::make_exception_ptr(APIError(Kind::business, 404, "64004"));
       },
       Phase::idle,
       {false},
       {},
       false,
       true},
      {"denial at prepare revokes, then releases",
       [&](auto& t) { t.content->faults["prepare"] = error(Kind::unauthenticated); },
       Phase::idle,
       {false},
       {},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    c.arrange(*this);
    startPet();
    ASSERT_TRUE(runUntil([&] {
      // Waits for flows the session has let go of as well as for the current one. A revoked
      // session need not have a timer, so the "revoked" line is accepted in its place.
      return !session->hasPrepareTask() && session->drainingCount() == 0 &&
             (session->hasTimer() || !logged("revoked").empty());
    }));
    settle();
    EXPECT_EQ(session->phase(), c.phase);
    EXPECT_EQ(completions, c.completions);
    Strings unpinned = c.unpinned;
    for (auto& line : unpinned) {
      // The number of installs is up to the planner, so the last catalog id can be filled in only
      // after the run.
      if (line == "unpin <last>") line = "unpin installed-" + std::to_string(resources->installs);
    }
    EXPECT_EQ(logged("unpin"), unpinned);
    EXPECT_EQ(logged("finish").size(), c.stageReleased ? 1u : 0u);
    EXPECT_EQ(logged("revoked").size(), c.revoked ? 1u : 0u);
    // The outcome is published before anything is released.
    if (c.stageReleased && !c.unpinned.empty()) {
      EXPECT_LT(position("finish stage"), position(unpinned.back()));
    }
    if (c.revoked && c.stageReleased) {
      // The failure is handled before the flow closes, so the host hears of the revocation while
      // the stage is still held.
      EXPECT_LT(position("revoked"), position("finish stage"));
    }
  }
}

// A flow that ends after the session moved on reports nothing, still
// releases, and leaves the newer flow's handle alone.
TEST_F(PreparationFlowTest, StaleFlowsReleaseQuietly) {
  struct Case {
    const char* name;
    const char* heldAt;
    std::function<void(PreparationFlowTest&)> moveOn;
    bool newerFlow;
    // The "finish" lines followed by the "unpin" lines, as two groups, not the order in which they
    // were logged.
    Strings released;
  };
  const Case cases[] = {
      {"stop during prepare",
       "prepare",
       [](auto& t) { t.session->stop(); },
       false,
       {"finish stage"}},
      {"new account during the catalog",
       "catalog",
       [](auto& t) { t.session->begin(2002); },
       false,
       {}},
      {"new target during an install",
       "install",
       [](auto& t) {
         // The held install takes no token, so it completes although its flow is out of date. The
         // flow records the new pin before it checks whether it is still current, which is why
         // closing can release "installed-1".
         t.content->current = petState(kPet, "r2");
         t.session->check();
       },
       true,
       {"finish stage", "unpin installed-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    holds.held = {c.heldAt};
    startPet();
    ASSERT_TRUE(runUntil([&] { return !holds.waiting.empty(); }));
    c.moveOn(*this);
    // Taken after the session has moved on, since the move itself may change the phase and answer
    // the completion. Whatever differs from this later would come from the stale flow.
    const auto phase = session->phase();
    const auto answered = completions;
    holds.held.clear();
    holds.releaseAll();
    // A newer flow waits at its own hold; ours has released by then.
    if (c.newerFlow) holds.held = {"install"};
    ASSERT_TRUE(runUntil([&] { return session->drainingCount() == 0; }));
    settle();
    EXPECT_EQ(session->phase(), phase);
    EXPECT_EQ(completions, answered);
    Strings released = logged("finish");
    for (const auto& line : logged("unpin")) released.push_back(line);
    EXPECT_EQ(released, c.released);
    EXPECT_EQ(session->hasPrepareTask(), c.newerFlow);
  }
}

TEST_F(PreparationFlowTest, StopWhileAPageIsWithThePlannerEndsAtThatPage) {
  // 300 clips need two pages, 0 to 256 and 256 to 300. The first is held inside the planner while
  // the session stops, so the second must never be sent.
  content->clips = manyClips(300);
  plannerHold().hold("page");
  startPet();
  ASSERT_TRUE(runUntil([] { return plannerHold().isHeld(); }));
  session->stop();
  plannerHold().release();
  ASSERT_TRUE(runUntil([&] { return session->drainingCount() == 0; }));
  settle();
  EXPECT_EQ(eventKinds(), (Strings{"target", "page"}));
  EXPECT_TRUE(logged("begin").empty());
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_EQ(completions, std::vector<bool>{false});
}

TEST_F(PreparationFlowTest, PauseWhileTheHostDecidesEndsAtTheNextPrepareRequest) {
  host = Host::holds;
  startPet();
  ASSERT_TRUE(runUntil([&] { return !hostReplies.empty(); }));
  session->setSuspended(true);
  hostReplies.front()(true);
  ASSERT_TRUE(runUntil([&] { return !session->hasPrepareTask(); }));
  settle();
  EXPECT_EQ(session->phase(), Phase::active);
  EXPECT_EQ(completions, std::vector<bool>{true});
  // The flow stays current while paused, so it still reports the accepted catalog to the planner
  // and turns active. It checks for the pause at the top of the next pass and ends there, before a
  // second prepare request.
  EXPECT_EQ(logged("prepare").size(), 1u);
  EXPECT_EQ(log.back(), "unpin installed-1");
  EXPECT_EQ(log[log.size() - 2], "finish stage");
}

}  // namespace
}  // namespace preparation

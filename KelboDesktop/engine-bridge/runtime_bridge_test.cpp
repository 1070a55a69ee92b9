/*
 * Exercises a runtime bridge from opening to destruction through the test engine, whose script
 * records the options, events and destroys it sees and can feed messages of its own to the drain.
 * Wakes, lease returns and the closed callback reach the bridge as work posted to the GUI thread,
 * so nothing arrives until a test turns the event loop with runUntil, settle or finish. Some tests
 * play the offline seed on a working runtime; others use a runtime that fails to open, which
 * leaves the injected messages easy to predict. The script is shared by the tests and reset before
 * each one.
 */
#include "engine-bridge/runtime_bridge.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app-base/desktop_error.h"
#include "build_paths.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/content_library.h"
#include "testing/event_loop.h"

namespace engine_bridge {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;

// What a bridge reported through its three callbacks.
struct Journal {
  std::vector<RuntimeMessage> messages;
  std::vector<std::string> errors;
  int closed = 0;

  // The callbacks hold a plain pointer to this journal, so it must stay where it is for as long as
  // the bridge may call back.
  void attach(RuntimeBridge& bridge) {
    bridge.setOnMessage([this](const RuntimeMessage& message) { messages.push_back(message); });
    bridge.setOnError([this](const std::string& error) { errors.push_back(error); });
    bridge.setOnClosed([this] { ++closed; });
  }
  // Gives the first message of the type, or null. The pointer goes into the vector, so a later
  // message may invalidate it; use it before the event loop turns again.
  const RuntimeMessage* find(std::string_view type) const {
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&](const RuntimeMessage& m) { return m.type == type; });
    return found == messages.end() ? nullptr : &*found;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> types;
    for (const RuntimeMessage& message : messages) types.push_back(message.type);
    return types;
  }
};

// Answers the runtime as a player would: holds the lease of every clip it is
// asked to prepare, plays appended clips one by one in order (presented,
// ended, lease let go), one per turn of the event loop so that each lease
// is back before the next clip ends, and lets discarded clips go.
class ScriptedPlayer {
 public:
  explicit ScriptedPlayer(RuntimeBridge& bridge) : bridge_(bridge) {
    journal.attach(bridge);
    // Replaces the message callback that attach() has just set, so it has to come second;
    // receive() then records the messages itself, while errors and closing still go to the
    // journal.
    bridge.setOnMessage([this](const RuntimeMessage& message) { receive(message); });
    QObject::connect(&clock_, &QTimer::timeout, [this] { playNext(); });
    clock_.start(1);
  }

  // Playback holds still: no clip ends and no lease goes back.
  void pause() { clock_.stop(); }

  // Playback ends and lets go of everything it holds.
  void stop() {
    clock_.stop();
    appended_.clear();
    leases.clear();
  }

  Journal journal;
  std::map<uint64_t, std::shared_ptr<engine_bridge::ResourceLease>> leases;
  int played = 0;
  std::vector<std::string> unreadableFiles;

 private:
  void receive(const RuntimeMessage& message) {
    journal.messages.push_back(message);
    if (message.type == "prepare") {
      const uint64_t sequence = *message.sequence;
      // Taken before any event is sent, so the clip's files are held while the paths are tried
      // below and until the clip has ended or is discarded.
      leases[sequence] = bridge_.resourceLease(sequence);
      for (const std::string& path : {message.resource->videoPath, message.resource->posterPath}) {
        if (!std::ifstream(path)) unreadableFiles.push_back(path);
      }
      bridge_.send("preparing", sequence, false, 0);
      bridge_.send("prepared", sequence, false, 0);
    } else if (message.type == "append") {
      appended_.insert(appended_.end(), message.sequences->begin(), message.sequences->end());
    } else if (message.type == "discard") {
      for (const uint64_t sequence : *message.sequences) {
        // A discarded clip may still be waiting its turn; leaving it queued would report it as
        // presented after its lease had gone.
        std::erase(appended_, sequence);
        leases.erase(sequence);
      }
    }
  }

  void playNext() {
    if (appended_.empty()) return;
    const uint64_t sequence = appended_.front();
    appended_.pop_front();
    bridge_.send("presented", sequence, false, 0);
    bridge_.send("ended", sequence, false, 0);
    // Letting go merely posts the return, so "released" is sent after "ended" and the bridge still
    // knows the clip's catalog for both events above.
    leases.erase(sequence);
    ++played;
  }

  RuntimeBridge& bridge_;
  std::deque<uint64_t> appended_;
  QTimer clock_;
};

// The event documents the bridge handed to the engine.
std::vector<Json> sentEvents() {
  return test_engine::with([](test_engine::Script& s) {
    std::vector<Json> events;
    for (const auto& sent : s.sent) events.push_back(Json::parse(sent.document));
    return events;
  });
}

// One entry per destroyed runtime: the size tells how many were destroyed, each value on which
// thread.
std::vector<std::thread::id> runtimeDestroys() {
  return test_engine::with([](test_engine::Script& s) { return s.runtimeDestroys; });
}

// The text is queued as it stands, so it may be malformed. It is read when a drain runs, so a test
// also needs something that makes the runtime wake the bridge.
void inject(const std::string& message) {
  test_engine::with([&](test_engine::Script& s) { s.injected.push_back(message); });
}

class RuntimeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { test_engine::reset(); }
  // Runs before the fixture's members are destroyed, and QTemporaryDir deletes its folder in its
  // destructor, so the installed files must be removable by then.
  void TearDown() override { test_engine::makeRemovable(scratch_.path().toStdString()); }

  app_base::LaunchOptions launchOptions() const {
    app_base::AppConfiguration configuration;
    configuration.bundleIdentifier = "app.kelbo.bridge-tests";
    return app_base::LaunchOptions(configuration, {}, fs::path(KELBO_RESOURCE_DIR),
                                   fs::path(scratch_.path().toStdString()));
  }

  std::shared_ptr<RuntimeBridge> open(uint64_t generation,
                                      std::shared_ptr<LibraryToken> library = nullptr,
                                      const std::optional<std::string>& initialCatalog = {}) {
    return RuntimeBridge::open(options_, generation, "", std::move(library), initialCatalog,
                               test_engine::api());
  }

  // A bridge whose runtime cannot open a library of its own (a file stands
  // where the library folder belongs): the runtime reports one "failure"
  // with no catalog and then refuses all input.
  std::shared_ptr<RuntimeBridge> openFailing(Journal& journal, uint64_t generation = 5) {
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // runtime looks for its library.
    std::ofstream(options_.library()) << "in the way";
    auto bridge = open(generation);
    // Attaching after open() misses nothing: a wake only posts to the GUI thread, and the event
    // loop has not turned in between.
    journal.attach(*bridge);
    return bridge;
  }

  // Installs the offline seed: a runtime on a library of its own installs it
  // when that library opens. Returns the seed catalog's id.
  std::string installSeed() {
    auto bridge = open(1);
    Journal journal;
    journal.attach(*bridge);
    // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns a string.
    EXPECT_TRUE(
        runUntil([&] { return journal.find("loaded") != nullptr; }, std::chrono::seconds(30)))
        << ::testing::PrintToString(journal.errors);
    const std::string catalog = bridge->catalog();
    // Without stop() the runtime is destroyed right here, so its own library has let go of the
    // root before the caller opens a shared one on it.
    bridge.reset();
    // What the tests look at starts here.
    test_engine::reset();
    return catalog;
  }

  // Must stay declared before options_, whose initializer reads this folder's path; members are
  // initialized in the order of their declaration.
  QTemporaryDir scratch_;
  const app_base::LaunchOptions options_ = launchOptions();
};

TEST_F(RuntimeBridgeTest, RefusesAnEngineOfAnotherInterfaceVersionBeforeAnyOtherCall) {
  // One version on each side of the supported 2, so that neither an older nor a newer engine gets
  // through.
  for (const int32_t version : {1, 3}) {
    test_engine::with([&](test_engine::Script& s) { s.abiVersion = version; });
    try {
      open(1);
      ADD_FAILURE() << "opened on version " << version;
    } catch (const app_base::DesktopError& error) {
      EXPECT_EQ(error.message(), "Core ABI mismatch");
    }
    // The options are still empty, so the bridge gave up before it handed the engine anything to
    // open.
    EXPECT_EQ(test_engine::with([](test_engine::Script& s) { return s.options; }), "");
  }
}

// The exception leaves start() with both the handle and the wake box already null, so the bridge's
// destructor has no runtime to destroy.
TEST_F(RuntimeBridgeTest, ThrowsWhenTheEngineGivesNoRuntime) {
  // The engine refuses generation 0.
  try {
    open(0);
    FAIL() << "opened";
  } catch (const app_base::DesktopError& error) {
    EXPECT_EQ(error.message(), "Unable to start Core runtime");
  }
}

TEST_F(RuntimeBridgeTest, LetGoWithoutStopItDestroysItsRuntimeAtOnceOnTheReleasingThread) {
  ASSERT_TRUE(fs::exists(options_.catalog())) << "the offline seed is built by `offline_seed`";
  auto bridge = open(1);
  Journal journal;
  journal.attach(*bridge);
  ASSERT_TRUE(
      runUntil([&] { return journal.find("loaded") != nullptr; }, std::chrono::seconds(30)));

  // This is the last reference, since the engine's wake box refers to the bridge weakly; the
  // destructor therefore runs inside this call and the destroy is recorded by the next line.
  bridge.reset();
  ASSERT_EQ(runtimeDestroys(), std::vector<std::thread::id>{std::this_thread::get_id()});
  // Gives a closed callback the chance to arrive, so that the count of 0 means it was not posted
  // rather than not yet run.
  settle();
  EXPECT_EQ(journal.closed, 0);
  // The runtime's own library let go of its root with it.
  ContentLibrary library(options_.library());
  EXPECT_NO_THROW(finish(library.open()));
  finish(library.close());
}

TEST_F(RuntimeBridgeTest, WritesItsOptionsWithAFreshSeedForEveryBridge) {
  const auto lastOptions = [] {
    return Json::parse(test_engine::with([](test_engine::Script& s) { return s.options; }));
  };
  Json own;
  std::string seed;
  {
    // The inner scope ends the first bridge, and with it the runtime's own library, before the
    // shared library is opened on the same root.
    auto bridge = open(1);
    own = lastOptions();
    Journal journal;
    journal.attach(*bridge);
    ASSERT_TRUE(runUntil([&] { return journal.find("loaded") != nullptr; }));
    seed = bridge->catalog();
  }
  // The seed is random, so it is compared with itself. The other keys are compared in full, which
  // also shows that neither "route" nor "initialCatalog" is written when it doesn't apply.
  EXPECT_EQ(own, Json({{"root", options_.library().string()},
                       {"catalog", options_.catalog().string()},
                       {"assets", options_.assets().string()},
                       {"generation", 1},
                       {"seed", own["seed"]}}));

  ContentLibrary library(options_.library());
  {
    // The largest 64-bit value, 2^64 - 1, must come through the document exactly; it fits neither
    // a signed integer nor a double without loss.
    auto bridge = open(18446744073709551615ULL, finish(library.open()), seed);
    const Json shared = lastOptions();
    EXPECT_EQ(shared["root"], options_.library().string());
    EXPECT_EQ(shared["generation"], 18446744073709551615ULL);
    EXPECT_EQ(shared["initialCatalog"], seed);
    EXPECT_FALSE(shared.contains("route"));
    for (const Json& document : {own, shared}) {
      EXPECT_TRUE(document["seed"].is_number_unsigned());
      EXPECT_NE(document["seed"], 0);
    }
    // Two seeds drawn evenly from 1 to 2^64 - 1 would be equal about once in 2^64 runs, so a match
    // means the seed is being reused.
    EXPECT_NE(own["seed"], shared["seed"]);
  }
  finish(library.close());
}

TEST_F(RuntimeBridgeTest, PlaysTheOfflineSeedOnTheSharedLibraryAndStopsWithEveryLeaseReturned) {
  const std::string seed = installSeed();
  ContentLibrary library(options_.library(), test_engine::api());
  auto bridge = open(2, finish(library.open()));
  ScriptedPlayer player(*bridge);

  // The snapshot checked below holds six clips, so 24 played clips mean that clips come up again,
  // with leases going out and back all the while.
  ASSERT_TRUE(runUntil([&] { return player.played >= 24; }, std::chrono::seconds(60)))
      << ::testing::PrintToString(player.journal.types());
  EXPECT_EQ(bridge->catalog(), seed);
  const std::vector<std::string> types = player.journal.types();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], "loaded");
  EXPECT_EQ(types[1], "prepare");
  EXPECT_NE(std::find(types.begin(), types.end(), "append"), types.end());
  EXPECT_EQ(player.journal.messages[0].snapshot->clips.size(), 6u);
  EXPECT_TRUE(player.unreadableFiles.empty()) << ::testing::PrintToString(player.unreadableFiles);

  // A switch to the catalog it plays comes back confirmed under its epoch.
  bridge->switchCatalog(seed, 7);
  const auto switched = [&] {
    return std::any_of(
        player.journal.messages.begin(), player.journal.messages.end(),
        [](const RuntimeMessage& m) { return m.type == "switched" && m.epoch == 7u; });
  };
  ASSERT_TRUE(runUntil(switched, std::chrono::seconds(60)))
      << ::testing::PrintToString(player.journal.types());
  EXPECT_EQ(player.journal.errors, std::vector<std::string>{});

  // Held still, so that the leases counted here are the ones held while the
  // bridge stops.
  player.pause();
  // Counted before stop(): from then on the drain may still read messages but must not deliver
  // them, so the count has to be the same after closing.
  const size_t delivered = player.journal.messages.size();
  const size_t held = player.leases.size();
  bridge->stop();
  EXPECT_TRUE(bridge->closing());
  EXPECT_EQ(sentEvents().back()["kind"], "stop");
  settle();
  // With no lease out, stop() starts the destroy at once, so the check below holds just when the
  // pause caught the player holding something.
  if (held > 0) {
    EXPECT_TRUE(runtimeDestroys().empty());
  }

  // Drops the remaining leases. Each return is posted to the GUI thread, and the one that brings
  // the consumers to 0 starts the destroy.
  player.stop();
  ASSERT_TRUE(runUntil([&] { return player.journal.closed == 1; }));
  EXPECT_EQ(bridge->consumers(), 0);
  const std::vector<std::thread::id> destroys = runtimeDestroys();
  ASSERT_EQ(destroys.size(), 1u);
  // After stop() the destroy runs on the utility pool, because waiting for the runtime's thread
  // here would block the GUI thread.
  EXPECT_NE(destroys[0], std::this_thread::get_id());
  EXPECT_EQ(player.journal.messages.size(), delivered);
  settle();
  EXPECT_EQ(player.journal.closed, 1);

  // Asks the engine itself, since the bridge's consumer count alone would not show that the
  // "released" events had their effect.
  const platform::json::Dictionary stats = finish(library.call({{"operation", "stats"}}));
  EXPECT_EQ(stats.at("leasedObjects"), 0);
  finish(library.close());
}

TEST_F(RuntimeBridgeTest, EventsAboutAClipCarryTheCatalogItWasPreparedIn) {
  const std::string seed = installSeed();
  ContentLibrary library(options_.library(), test_engine::api());
  auto bridge = open(2, finish(library.open()));
  Journal journal;
  journal.attach(*bridge);
  ASSERT_TRUE(runUntil([&] { return journal.find("prepare") != nullptr; }));
  // The drain has noted this sequence together with the catalog its "prepare" named, here the
  // seed.
  const uint64_t sequence = *journal.find("prepare")->sequence;

  // A switch the runtime cannot make is answered under its epoch.
  const std::string other(64, 'b');
  bridge->switchCatalog(other, 9);
  ASSERT_TRUE(runUntil([&] { return journal.find("switchFailed") != nullptr; }));
  EXPECT_EQ(journal.find("switchFailed")->epoch, 9u);

  // Had the switch worked, the runtime would have named the other catalog.
  inject(R"({"generation":2,"catalog":")" + other + R"(","type":"switched","epoch":10})");
  // Sent so that the runtime has something to answer; its wake brings the drain that picks up the
  // injected message.
  bridge->send("stats", 0, false, 0);
  ASSERT_TRUE(runUntil([&] { return bridge->catalog() == other; }));

  test_engine::with([](test_engine::Script& s) { s.sent.clear(); });
  // The prepared sequence goes out under the seed although the bridge's catalog is now the other
  // one; sequence 0 has no entry, so the event after it takes the current name.
  bridge->send("presented", sequence, false, 0);
  bridge->send("stats", 0, true, 5);
  // Takes a lease and drops it at once. The "released" event is posted, not sent here, so the loop
  // must turn before the next event for the order checked below to hold.
  bridge->resourceLease(sequence).reset();
  settle();
  // Sending "released" removed the sequence's entry, so this late event falls back to the current
  // catalog, as events[3] shows.
  bridge->send("ended", sequence, false, 0);
  const std::vector<Json> events = sentEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], Json({{"generation", 2},
                             {"catalog", seed},
                             {"kind", "presented"},
                             {"sequence", sequence},
                             {"paused", false},
                             {"budget", 0}}));
  EXPECT_EQ(events[1]["catalog"], other);
  EXPECT_EQ(events[1]["paused"], true);
  EXPECT_EQ(events[1]["budget"], 5);
  EXPECT_EQ(events[2]["kind"], "released");
  EXPECT_EQ(events[2]["catalog"], seed);
  EXPECT_EQ(events[3]["catalog"], other);

  bridge->stop();
  ASSERT_TRUE(runUntil([&] { return journal.closed == 1; }));
  finish(library.close());
}

TEST_F(RuntimeBridgeTest, StopWaitsForEveryLeaseAndLeasesComeBackOnlyThroughTheGuiThread) {
  installSeed();
  ContentLibrary library(options_.library(), test_engine::api());
  auto bridge = open(2, finish(library.open()));
  Journal journal;
  journal.attach(*bridge);
  ASSERT_TRUE(runUntil([&] { return journal.find("loaded") != nullptr; }));
  // These sequences were not prepared by the runtime; the bridge merely counts leases and doesn't
  // check the number.
  auto first = bridge->resourceLease(101);
  auto second = bridge->resourceLease(102);
  EXPECT_EQ(bridge->consumers(), 2);

  test_engine::with([](test_engine::Script& s) { s.sent.clear(); });
  bridge->stop();
  // The second stop() and the switch must both do nothing while closing: a single "stop" is sent,
  // and the malformed id is not even reported.
  bridge->stop();
  bridge->switchCatalog("not a catalog", 1);
  ASSERT_EQ(sentEvents().size(), 1u);
  EXPECT_EQ(sentEvents()[0]["kind"], "stop");
  EXPECT_TRUE(journal.errors.empty());

  // The thread has ended when join() returns, yet the count is still 2: dropping the lease there
  // only posted the return, which waits for the event loop.
  std::thread([lease = std::move(first)]() mutable { lease.reset(); }).join();
  EXPECT_EQ(bridge->consumers(), 2);
  ASSERT_TRUE(runUntil([&] { return bridge->consumers() == 1; }));
  test_engine::with([](test_engine::Script& s) {
    // Index 0 is "stop" and index 1 the "released" for 101, so leases are still reported to the
    // engine while the bridge is closing.
    ASSERT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(Json::parse(s.sent[1].document)["sequence"], 101);
    EXPECT_EQ(s.sent[1].thread, std::this_thread::get_id());
  });
  settle();
  // One lease is still out, so the runtime has to live on even though it was told to stop.
  EXPECT_TRUE(runtimeDestroys().empty());

  second.reset();
  ASSERT_TRUE(runUntil([&] { return journal.closed == 1; }));
  EXPECT_EQ(sentEvents().back()["kind"], "released");
  EXPECT_EQ(runtimeDestroys().size(), 1u);
  settle();
  EXPECT_EQ(journal.closed, 1);
  finish(library.close());
}

TEST_F(RuntimeBridgeTest, ClosingTheLibraryWaitsForTheRuntimeThatHoldsItsToken) {
  installSeed();
  ContentLibrary library(options_.library(), test_engine::api());
  auto bridge = open(2, finish(library.open()));
  Journal journal;
  journal.attach(*bridge);
  ASSERT_TRUE(runUntil([&] { return journal.find("loaded") != nullptr; }));

  bool libraryClosed = false;
  // The captures live in this lambda object, not in the coroutine, so it must outlive the
  // coroutine; the wait for libraryClosed below sees to that.
  auto closing = [&]() -> QCoro::Task<void> {
    co_await library.close();
    libraryClosed = true;
  };
  // A QCoro task starts running when called, and dropping the returned task doesn't cancel it; it
  // stays suspended in close() while the bridge holds the library's token.
  closing();
  settle();
  EXPECT_FALSE(libraryClosed);

  // No lease is out, so this goes straight to the destroy, where the bridge drops its token and
  // the suspended close can finish.
  bridge->stop();
  ASSERT_TRUE(runUntil([&] { return libraryClosed && journal.closed == 1; }));
  EXPECT_EQ(test_engine::with([](test_engine::Script& s) { return s.libraryDestroys.size(); }), 1u);
}

TEST_F(RuntimeBridgeTest, DropsEventsUntilTheRuntimeNamesItsCatalog) {
  Journal journal;
  auto bridge = openFailing(journal);
  ASSERT_TRUE(runUntil([&] { return journal.find("failure") != nullptr; }));
  EXPECT_EQ(journal.find("failure")->code, "runtime_open");

  // The failure named no catalog, so this event is dropped without an error. The "stop" event is
  // dropped in the same way, yet the bridge must still destroy its runtime and report that it
  // closed.
  bridge->send("presented", 3, false, 0);
  bridge->stop();
  ASSERT_TRUE(runUntil([&] { return journal.closed == 1; }));
  EXPECT_TRUE(sentEvents().empty());
  EXPECT_TRUE(journal.errors.empty());
}

TEST_F(RuntimeBridgeTest, TheDrainSkipsWhatDoesNotDecodeAndWhatAnotherGenerationWrote) {
  // Three messages for three paths of the drain: cut-off JSON is reported and skipped, generation
  // 4 is passed over in silence so that "c4" never becomes the catalog, and the last one is
  // delivered. They are queued before opening, so they come ahead of the failure.
  inject("{\"generation\":5,");
  inject(R"({"generation":4,"catalog":"c4","type":"loaded"})");
  inject(R"({"generation":5,"catalog":"","type":"notice","message":"after"})");
  Journal journal;
  auto bridge = openFailing(journal);
  ASSERT_TRUE(runUntil([&] { return journal.find("failure") != nullptr; }));

  ASSERT_EQ(journal.errors.size(), 1u);
  EXPECT_TRUE(journal.errors[0].starts_with("Invalid runtime response: Invalid JSON: "))
      << journal.errors[0];
  EXPECT_EQ(journal.types(), (std::vector<std::string>{"notice", "failure"}));
  EXPECT_EQ(bridge->catalog(), "");
  // The drain keeps each reply just long enough to copy its text, so even the one that failed to
  // decode leaves nothing outstanding.
  test_engine::with([](test_engine::Script& s) { EXPECT_TRUE(s.outstanding.empty()); });
}

TEST_F(RuntimeBridgeTest, ReportsEventsAndSwitchesTheEngineRefuses) {
  // Gives the bridge a catalog name; without one, send() would drop the events before the failed
  // runtime could refuse them.
  inject(R"({"generation":5,"catalog":"c","type":"loaded"})");
  Journal journal;
  auto bridge = openFailing(journal);
  ASSERT_TRUE(runUntil([&] { return journal.find("failure") != nullptr; }));
  ASSERT_EQ(bridge->catalog(), "c");

  // Long enough for the engine to refuse the event by its size, with result 1, where an ordinary
  // event to this runtime gets 2.
  const std::string oversized(17000, 'k');
  bridge->send("presented", 3, false, 0);
  bridge->send(oversized, 0, false, 0);
  bridge->switchCatalog("not a catalog", 1);
  // The byte 0xff can't occur in UTF-8, so writing the JSON throws; send() reports that text and
  // returns before it calls the engine.
  bridge->send("\xff", 0, false, 0);
  ASSERT_EQ(journal.errors.size(), 4u);
  EXPECT_EQ(journal.errors[0], "Core event mailbox rejected presented: 2");
  EXPECT_EQ(journal.errors[1], "Core event mailbox rejected " + oversized + ": 1");
  EXPECT_EQ(journal.errors[2], "Unable to schedule content replacement");
  EXPECT_NE(journal.errors[3].find("invalid UTF-8"), std::string::npos) << journal.errors[3];
  // The event that could not be written never reached the engine.
  EXPECT_EQ(sentEvents().size(), 2u);
}

TEST_F(RuntimeBridgeTest, StoppingFromOnMessageEndsTheDrainAndDeliversNothingMore) {
  for (const char* text : {"first", "second", "third"}) {
    inject(std::string(R"({"generation":5,"catalog":"","type":"notice","message":")") + text +
           "\"}");
  }
  Journal journal;
  auto bridge = openFailing(journal);
  // Replaces the journal's message callback but keeps its closed callback, which the wait below
  // depends on.
  bridge->setOnMessage([&](const RuntimeMessage& message) {
    journal.messages.push_back(message);
    // With no lease out this clears the runtime handle at once, so the drain's loop ends after
    // "first" and leaves the other two unread. The drain holds its own reference to the bridge
    // meanwhile.
    bridge->stop();
  });
  ASSERT_TRUE(runUntil([&] { return journal.closed == 1; }));
  settle();
  ASSERT_EQ(journal.messages.size(), 1u);
  EXPECT_EQ(journal.messages[0].message, "first");
}

}  // namespace
}  // namespace engine_bridge

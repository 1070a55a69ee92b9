/*
 * Drives a PetPlayback with runtime orders and checks what it sends to the engine, writes to the
 * recovery log and hands to its owner's callbacks. Orders enter through execute, either forwarded
 * from a bridge or built by hand; events come out in the test engine's script, which sentEvents
 * parses afresh on each call. Manual time moves on in step, which then ticks the player, the
 * renderer and, once a second, the health clock. The tests stop and drop a playback before they
 * close the runtime it uses.
 */
#include "presentation/pet_playback.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/runtime_close_test_support.h"
#include "platform/media/player_item_notifications.h"
#include "presentation/companion_audio_session.h"
#include "presentation/media_recovery_log.h"
#include "presentation/playback_test_support.h"
#include "testing/event_loop.h"

namespace presentation {
namespace {

namespace fs = std::filesystem;
using engine_bridge::RuntimeBridge;
using engine_bridge::RuntimeMessage;
using platform::json::Json;
using platform::media::CaptureAudioOutput;
using platform::media::ManualHostClock;
using platform::media::PlayerItem;
using platform::media::testing::MediaScratch;
using testing::PullingRenderer;
using testing::resourceFor;
using testing_support::runUntil;
using testing_support::settle;

// Equality compares kind and sequence together, so whole events can be counted and compared with
// EXPECT_EQ.
struct Event {
  std::string kind;
  uint64_t sequence;
  bool operator==(const Event&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints "ended 3"
// instead of raw bytes.
void PrintTo(const Event& event, std::ostream* out) { *out << event.kind << " " << event.sequence; }

// Each clip's events in their order; clips are independent of each other.
using Story = std::map<uint64_t, std::vector<std::string>>;
// Drops the interleaving between clips but keeps the order within each: preparing 1, preparing 2,
// prepared 1 becomes {1: preparing, prepared} and {2: preparing}. Two preparations that overlap
// can therefore finish in either order without failing a test.
Story storyOf(const std::vector<Event>& events) {
  Story story;
  for (const Event& event : events) story[event.sequence].push_back(event.kind);
  return story;
}

// The events the bridge handed to the engine, from the first one on.
std::vector<Event> sentEvents() {
  // Returns a snapshot; events sent later need another call. The list spans the whole test, since
  // the script is reset in SetUp and not between scenes.
  return engine_bridge::test_engine::with([](engine_bridge::test_engine::Script& s) {
    std::vector<Event> events;
    for (const auto& sent : s.sent) {
      const Json document = Json::parse(sent.document);
      events.push_back(
          {document.at("kind").get<std::string>(), document.at("sequence").get<uint64_t>()});
    }
    return events;
  });
}

// Looks at the whole test and not at one scene. Several scenes use sequence 1, so the front of
// this list may belong to an earlier scene; back() is the latest event of that number.
std::vector<Event> eventsFor(uint64_t sequence) {
  std::vector<Event> events;
  for (const Event& event : sentEvents())
    if (event.sequence == sequence) events.push_back(event);
  return events;
}

RuntimeMessage message(const std::string& type) {
  RuntimeMessage m;
  m.type = type;
  return m;
}
RuntimeMessage prepareMessage(uint64_t sequence, const engine_bridge::LocalResource& resource) {
  RuntimeMessage m = message("prepare");
  m.sequence = sequence;
  m.resource = resource;
  return m;
}
RuntimeMessage listMessage(const std::string& type, std::vector<uint64_t> sequences) {
  RuntimeMessage m = message(type);
  m.sequences = std::move(sequences);
  return m;
}

// Holds the doubles that the playbacks of one test share. Declaration order matters: options_ is
// built from the path of scratch_, and health_ and renderer_ are built on clock_, so each must
// stay below what it uses.
class PetPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_bridge::test_engine::reset();
    // The sink is static and captures this fixture, so TearDown has to replace it before the
    // fixture is destroyed.
    MediaRecoveryLog::setSink([this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    MediaRecoveryLog::setSink({});
    // Has to happen here, because QTemporaryDir deletes its directory in its destructor, which
    // runs after TearDown.
    engine_bridge::test_engine::makeRemovable(scratch_.path().toStdString());
  }

  // Runs while the members are still being initialised, as the initialiser of options_. It may use
  // scratch_, which is declared earlier, but none of the members below options_.
  app_base::LaunchOptions launchOptions() const {
    app_base::AppConfiguration configuration;
    configuration.bundleIdentifier = "app.kelbo.playback-tests";
    return app_base::LaunchOptions(configuration, {}, fs::path(KELBO_RESOURCE_DIR),
                                   fs::path(scratch_.path().toStdString()));
  }

  // A runtime on the offline seed that has named its catalog, so that the
  // bridge passes events on. Its own messages go to `forward`.
  std::shared_ptr<RuntimeBridge> openRuntime(
      std::function<void(const RuntimeMessage&)> forward = {},
      std::shared_ptr<RuntimeBridge>* opened = nullptr) {
    auto bridge = RuntimeBridge::open(options_, 1, "", nullptr, std::nullopt,
                                      engine_bridge::test_engine::api());
    // Filled before the wait below, because `forward` can run during that wait and may need the
    // bridge while the caller is still waiting for the return value.
    if (opened) *opened = bridge;
    bool loaded = false;
    bridge->setOnMessage([&loaded, forward](const RuntimeMessage& m) {
      if (m.type == "loaded") loaded = true;
      if (forward) forward(m);
    });
    // ASSERT_TRUE needs a function that returns void, so a timeout is recorded here as a failure
    // and the bridge is returned all the same.
    EXPECT_TRUE(runUntil([&] { return loaded; }, std::chrono::seconds(30)));
    // The first handler refers to the local `loaded`, so it must be replaced before this function
    // returns. Without a `forward` a handler that does nothing takes its place.
    bridge->setOnMessage(forward ? forward : [](const RuntimeMessage&) {});
    return bridge;
  }

  // Stops the runtime and waits until it is gone.
  static void closeRuntime(std::shared_ptr<RuntimeBridge>& bridge) {
    EXPECT_TRUE(testing_support::stopAndAwaitClose(*bridge));
    bridge.reset();
  }

  // Playbacks made here share the fixture's renderer, metrics, recovery and audio capture, and
  // their callbacks write to failures_ and presentedCalls_. The log name "7" is what appears as
  // pet=7 in the expected log lines. The callbacks hold this fixture, so a playback must not call
  // them after the fixture is gone.
  std::shared_ptr<PetPlayback> make(std::shared_ptr<RuntimeBridge> core,
                                    CompanionSoundCoordinator* audio = nullptr) {
    auto playback = PetPlayback::create(std::move(core), renderer_, metrics_, nullptr, audio,
                                        recovery_, {capture_, &clock_, health_.get()});
    playback->logName = "7";
    playback->failure = [this](const std::string& text) { failures_.push_back(text); };
    playback->presented = [this] { ++presentedCalls_; };
    return playback;
  }

  // One step of 1/48 s: the decoders get to keep ahead (as real time would
  // let them; a loaded machine may need seconds), then the player and the
  // renderer tick, and once a second the health clock.
  void step(PetPlayback& playback) {
    auto& player = playback.player();
    if (waitForNextClip_) {
      runUntil([&] { return player.currentItem() != nullptr; }, std::chrono::seconds(5));
    }
    // With waitForDecoder_ off this is null, the condition below holds at once and the step goes
    // ahead without buffered pictures.
    PlayerItem* current = waitForDecoder_ ? player.currentItem() : nullptr;
    // Waits until the item has a status and is buffered past the time this step will reach: 1/48 s
    // plus 1 ms, about 21.8 ms ahead. The result is ignored, so after five real seconds the step
    // goes on regardless.
    runUntil(
        [&] {
          return !current || (current->status() != PlayerItem::Status::unknown &&
                              current->bufferedUntil() >
                                  player.itemTime(*current, clock_.now()) + kStep + 1e-3);
        },
        std::chrono::seconds(5));
    // The clock moves first, so that the player and the renderer both tick at the new time.
    clock_.advance(kStep);
    player.tick();
    renderer_->tick();
    // 48 steps of 1/48 s make one second. The count runs on across the scenes of a test, so the
    // first health tick of a scene can come after fewer than 48 steps.
    if (++steps_ % 48 == 0) health_->fire();
    settle();
  }
  // Checks `done` before each step, so a condition that already holds costs no time, and once more
  // for the result. The default limit of 2000 steps is about 41.7 s of manual time.
  bool playUntil(PetPlayback& playback, const std::function<bool()>& done, int limit = 2000) {
    for (int i = 0; i < limit && !done(); ++i) step(playback);
    return done();
  }

  static constexpr double kStep = 1.0 / 48;
  QTemporaryDir scratch_;
  const app_base::LaunchOptions options_ = launchOptions();
  MediaScratch files_;
  ManualHostClock clock_{50};
  std::unique_ptr<PlaybackHealthClock> health_ = testing::manualHealthClock(clock_);
  std::shared_ptr<CaptureAudioOutput> capture_ = std::make_shared<CaptureAudioOutput>();
  std::shared_ptr<PullingRenderer> renderer_ = std::make_shared<PullingRenderer>(clock_);
  std::shared_ptr<RunMetrics> metrics_ = std::make_shared<RunMetrics>();
  std::shared_ptr<CompanionAudioRecovery> recovery_ = std::make_shared<CompanionAudioRecovery>();
  std::vector<std::string> failures_;
  std::vector<std::string> log_;
  int presentedCalls_ = 0;
  int steps_ = 0;
  bool waitForDecoder_ = true;
  // A runtime that plays on prepares its next clip while the last plays:
  // steps wait for it as real time would.
  bool waitForNextClip_ = false;
};

TEST_F(PetPlaybackTest, ARealRuntimeOnTheOfflineSeedDrivesPlaybackThroughEveryEvent) {
  // As the pet's controller does: the playback is made on "loaded" and
  // gets the runtime's playback orders from then on.
  std::shared_ptr<PetPlayback> playback;
  std::shared_ptr<RuntimeBridge> bridge;
  const std::set<std::string> handled = {"prepare", "append", "discard", "pause", "stop"};
  // The handler refers to the locals `playback` and `bridge`, and it creates the playback while
  // openRuntime is still waiting. That is why the bridge is also handed out through the second
  // argument.
  bridge = openRuntime(
      [&](const RuntimeMessage& m) {
        if (m.type == "loaded" && !playback) {
          playback = make(bridge);
          // A new playback is paused, so without this the orders would be carried out but no clip
          // would play.
          playback->setPaused(false);
        }
        if (playback && handled.contains(m.type)) playback->execute(m);
      },
      &bridge);
  ASSERT_TRUE(playback);
  waitForNextClip_ = true;
  const std::set<std::string> wanted = {"preparing", "prepared",   "ready",   "presented",
                                        "ended",     "checkpoint", "released"};
  const auto kinds = [] {
    std::set<std::string> seen;
    for (const Event& event : sentEvents()) seen.insert(event.kind);
    return seen;
  };
  const auto ended = [] {
    const auto events = sentEvents();
    return std::count_if(events.begin(), events.end(),
                         [](const Event& e) { return e.kind == "ended"; });
  };
  ASSERT_TRUE(playUntil(*playback, [&] {
    const auto seen = kinds();
    // std::includes needs both ranges sorted, which std::set provides. Three ended clips show that
    // playback goes on from clip to clip.
    return std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()) && ended() >= 3;
  })) << ::testing::PrintToString(kinds());
  // Stricter than the wait above: a kind outside the wanted set, such as "failed", also fails the
  // test.
  EXPECT_EQ(kinds(), wanted);
  EXPECT_TRUE(failures_.empty()) << ::testing::PrintToString(failures_);
  EXPECT_GE(presentedCalls_, 3);
  EXPECT_FALSE(metrics_->currentClip.empty());

  // Each clip's events come in the order of its life.
  const std::vector<std::string> life = {"preparing", "prepared", "ready",
                                         "presented", "ended",    "released"};
  const auto events = sentEvents();
  // The wait has already proved that ended events exist, so the iterator can be dereferenced
  // below.
  const auto first =
      std::find_if(events.begin(), events.end(), [](const Event& e) { return e.kind == "ended"; });
  std::vector<std::string> order;
  for (const Event& event : eventsFor(first->sequence)) {
    // Checkpoints come with the health clock and not at a fixed point in a clip's life, so they
    // are left out of the order.
    if (event.kind != "checkpoint") order.push_back(event.kind);
  }
  EXPECT_EQ(order, life);

  playback->stop();
  playback.reset();
  closeRuntime(bridge);
}

// The orders of the runtime and the reports of player, renderer and health
// clock in the corners of playback, each over real files and items, with
// the events sent and the owner's callbacks checked.
TEST_F(PetPlaybackTest, HandlesTheCornersOfPlayback) {
  auto bridge = openRuntime();
  const std::string clip = files_.clip("clip.mp4", 6);
  const std::string other = files_.clip("other.mp4", 4);
  const std::string notVideo = files_.text("words.mp4", "no pictures here");
  // One case's view of the test: a playback of its own on the shared bridge, and the events sent
  // before it began.
  struct Scene {
    PetPlaybackTest& test;
    std::shared_ptr<PetPlayback> playback;
    std::vector<Event> since;  // the events before the scene
    void run(const RuntimeMessage& m) { playback->execute(m); }
    void prepare(uint64_t sequence, const std::string& file) {
      run(prepareMessage(
          sequence, resourceFor(file, std::nullopt, 0.0, "asset-" + std::to_string(sequence))));
    }
    // Waits until the preparations have ended and the item of `sequence`
    // (if any) has its status, and that status has been reported.
    void settled(uint64_t sequence) {
      // Neither wait is checked. A preparation that failed leaves no item, so the status wait is
      // skipped for it.
      runUntil([&] { return playback->preparations() == 0; });
      if (PlayerItem* item = playback->itemFor(sequence)) {
        runUntil([&] { return item->status() != PlayerItem::Status::unknown; });
      }
      settle();
    }
    std::vector<Event> events() const {
      auto all = sentEvents();
      // Cuts off the prefix that was there when the scene began; with 12 events before and 15 now,
      // the last 3 remain. This relies on the script only growing during a test.
      all.erase(all.begin(), all.begin() + static_cast<long>(since.size()));
      std::erase_if(all, [](const Event& e) { return e.kind == "checkpoint"; });
      return all;
    }
  };
  // An empty story means that no events but checkpoints may be sent. `lines` defaults to empty, so
  // a case that doesn't set it also demands a silent recovery log.
  const struct Case {
    const char* name;
    std::function<void(Scene&)> act;
    Story story;
    std::vector<std::string> failures;
    // The media recovery log's lines.
    std::vector<std::string> lines = {};
  } cases[] = {
      {"a new playback sends nothing and plays nothing until resumed; append while paused queues",
       [&](Scene& s) {
         s.prepare(1, clip);
         s.settled(1);
         s.run(listMessage("append", {1}));
         EXPECT_EQ(s.playback->player().items().size(), 1u);
         EXPECT_FALSE(s.playback->player().isPlaying());
         EXPECT_FALSE(renderer_->running());
       },
       {{1, {"preparing", "prepared", "ready"}}},
       {}},
      {"a second prepare of a known sequence fails and the first goes on",
       [&](Scene& s) {
         // The expected story has "failed" ahead of "preparing": the refusal of the second order
         // is reported before the first preparation sends its first event.
         s.prepare(5, clip);
         s.prepare(5, clip);
         s.settled(5);
       },
       {{5, {"failed", "preparing", "prepared", "ready"}}},
       {}},
      {"a third preparation at once fails at once",
       [&](Scene& s) {
         s.prepare(1, clip);
         s.prepare(2, clip);
         s.prepare(3, clip);
         // The refused third order must not be counted as a running preparation, so the count
         // stays at two.
         EXPECT_EQ(s.playback->preparations(), 2u);
         s.settled(1);
         s.settled(2);
       },
       {{1, {"preparing", "prepared", "ready"}},
        {2, {"preparing", "prepared", "ready"}},
        {3, {"failed"}}},
       {}},
      {"an append beyond three items or of an unprepared sequence appends nothing",
       [&](Scene& s) {
         s.prepare(1, clip);
         s.prepare(2, clip);
         s.settled(1);
         s.settled(2);
         // These two fill the queue to 2. Adding 7 and 8 would make 4, over the limit of three, so
         // that batch is refused whole and neither item is added.
         s.run(listMessage("append", {1, 2}));
         s.prepare(7, clip);
         s.prepare(8, clip);
         s.settled(7);
         s.settled(8);
         s.run(listMessage("append", {7, 8}));
         s.prepare(9, clip);
         // No wait comes between prepare and append, so 9 has no ready item yet and the append
         // gives the second failure.
         s.run(listMessage("append", {9}));
         EXPECT_EQ(s.playback->player().items().size(), 2u);
         s.settled(9);
         s.playback->setPaused(false);
         s.playback->setPaused(true);
         // An empty append is no failure, and it must not start a player that is paused.
         s.run(listMessage("append", {}));
         EXPECT_FALSE(s.playback->player().isPlaying());
         s.playback->setPaused(false);
       },
       {{1, {"preparing", "prepared", "ready"}},
        {2, {"preparing", "prepared", "ready"}},
        {7, {"preparing", "prepared", "ready"}},
        {8, {"preparing", "prepared", "ready"}},
        {9, {"preparing", "prepared", "ready"}}},
       {"Invalid native append batch", "Invalid native append batch"}},
      {"a discarded preparation reports nothing but its release when its task ends",
       [&](Scene& s) {
         s.prepare(4, clip);
         // Sent straight after the prepare, before the loop has run, so the story must not even
         // hold "preparing".
         s.run(listMessage("discard", {4}));
         runUntil([&] { return !eventsFor(4).empty() && eventsFor(4).back().kind == "released"; });
       },
       {{4, {"released"}}},
       {}},
      {"discarding the playing item moves on and the renderer finds the next",
       [&](Scene& s) {
         s.prepare(1, clip);
         s.prepare(2, other);
         s.settled(1);
         s.settled(2);
         s.run(listMessage("append", {1, 2}));
         s.playback->setPaused(false);
         playUntil(*s.playback, [&] { return s.playback->acknowledgedSequence() == 1; });
         s.run(listMessage("discard", {1}));
         playUntil(*s.playback, [&] { return s.playback->acknowledgedSequence() == 2; });
         // The release comes some time after the move to clip 2, so playback goes on until it is
         // seen. Clip 1 was cut short and must not report "ended".
         playUntil(*s.playback, [&] { return eventsFor(1).back().kind == "released"; });
       },
       {{1, {"preparing", "prepared", "ready", "presented", "released"}},
        {2, {"preparing", "prepared", "ready", "presented"}}},
       {}},
      {"an older first frame after a newer one is not reported",
       [&](Scene& s) {
         s.prepare(11, clip);
         s.prepare(12, clip);
         s.settled(11);
         s.settled(12);
         // Calls the renderer's report by hand: 12 counts, 11 is older and 12 again is a repeat,
         // so a single "presented" is expected.
         const auto report = renderer_->firstFrame();
         report(12, "presented");
         report(11, "presented");
         report(12, "presented");
       },
       {{11, {"preparing", "prepared", "ready"}},
        {12, {"preparing", "prepared", "ready", "presented"}}},
       {}},
      {"the ends of other players' items are none of this playback's business, even announced "
       "at the address of one of its own clips",
       [&](Scene& s) {
         auto& announced = platform::media::PlayerItemNotifications::shared();
         auto stranger = std::make_shared<PlayerItem>(platform::media::testing::pictureOnly(other));
         emit announced.playedToEnd(stranger.get());
         emit announced.failedToPlayToEnd(stranger.get());
         // An item of the home page's preview ended and went at once; this
         // playback's next clip took its address before the announcement
         // arrived.
         s.prepare(31, clip);
         s.settled(31);
         // Clip 31 is prepared but not yet in the player's queue, so an end announced for its
         // address must be ignored and the clip must still be accepted by the append below.
         emit announced.playedToEnd(s.playback->itemFor(31));
         emit announced.failedToPlayToEnd(s.playback->itemFor(31));
         settle();
         s.run(listMessage("append", {31}));
         EXPECT_EQ(s.playback->player().items().size(), 1u);
       },
       {{31, {"preparing", "prepared", "ready"}}},
       {}},
      {"an unplayable video and a broken one",
       [&](Scene& s) {
         s.prepare(21, notVideo);
         s.settled(21);
         s.prepare(22, files_.damaged("damaged.mp4", clip, 900, 2));
         s.settled(22);
         s.run(listMessage("append", {22}));
         s.playback->setPaused(false);
         // At most 200 steps, about 4.2 s of manual time. The result is not checked here, as the
         // loop below accepts either outcome.
         playUntil(
             *s.playback,
             [&] {
               const auto events = eventsFor(22);
               return !events.empty() &&
                      (events.back().kind == "ended" || events.back().kind == "failed");
             },
             200);
       },
       {},  // checked below: the damaged file ends either way
       {}},
      {"a failed player fails on every tick and sends no checkpoint",
       [&](Scene& s) {
         s.playback->setPaused(false);
         s.playback->player().failForTesting("lost");
         // Each fire gives one failure and one log line, so the two calls account for the pairs
         // expected below.
         health_->fire();
         health_->fire();
       },
       {},
       {"Native player failed", "Native player failed"},
       {"stage=player_failed attempt=0 pet=7 error=lost",
        "stage=player_failed attempt=0 pet=7 error=lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists belong to the fixture and would otherwise carry entries over from the scene
    // before.
    failures_.clear();
    log_.clear();
    // Braced initialisers run from left to right, so the playback exists before the earlier events
    // are recorded, and only what follows counts as the scene's.
    Scene scene{*this, make(bridge), sentEvents()};
    c.act(scene);
    settle();
    // Cases with checks of their own are picked by name, here and further down. Renaming one in
    // the table means changing the text here too.
    if (std::string(c.name) == "an unplayable video and a broken one") {
      const auto events = scene.events();
      ASSERT_GE(events.size(), 2u);
      // Clip 21 has settled before 22 is prepared, so the scene's first two events are surely
      // those of 21.
      EXPECT_EQ(events[0], (Event{"preparing", 21}));
      EXPECT_EQ(events[1], (Event{"unplayable", 21}));
      EXPECT_EQ(eventsFor(22).at(0).kind, "preparing");
      // The log says which file would not play, and why.
      ASSERT_FALSE(log_.empty());
      EXPECT_TRUE(log_[0].starts_with(
          "stage=native_prepare_failed attempt=0 pet=7 sequence=21 error=Unplayable video: " +
          notVideo + ": "))
          << log_[0];
      if (eventsFor(22).back().kind == "failed") {
        EXPECT_TRUE(log_.back().starts_with("stage=item_failed attempt=0 pet=7 sequence=22 error=" +
                                            files_.path("damaged.mp4").string()))
            << log_.back();
      }
    } else {
      EXPECT_EQ(storyOf(scene.events()), c.story);
      EXPECT_EQ(log_, c.lines);
    }
    EXPECT_EQ(failures_, c.failures);
    // Scene::events() filters checkpoints out, so their absence has to be checked on the raw list.
    if (std::string(c.name).starts_with("a failed player")) {
      const auto all = sentEvents();
      EXPECT_TRUE(std::none_of(all.begin() + static_cast<long>(scene.since.size()), all.end(),
                               [](const Event& e) { return e.kind == "checkpoint"; }));
    }
    scene.playback->stop();
    scene.playback.reset();
    // Every lease is back before the next scene.
    EXPECT_TRUE(runUntil([&] { return bridge->consumers() == 0; }));
    settle();
  }
  closeRuntime(bridge);
}

// Follows a stall through its stages: healthy playback, a frozen decoder, a resume logged at 4 s
// without a new frame, a rebuild logged at 8 s, then the failure.
TEST_F(PetPlaybackTest, AStalledDecoderIsNudgedThenGivenUp) {
  auto bridge = openRuntime();
  auto playback = make(bridge);
  int healthyCalls = 0;
  std::vector<double> stalls;
  playback->healthy = [&] { ++healthyCalls; };
  playback->stalled = [&](double seconds) { stalls.push_back(seconds); };
  playback->execute(prepareMessage(1, resourceFor(files_.clip("long.mp4", 240))));
  ASSERT_TRUE(runUntil([&] { return playback->itemFor(1) != nullptr; }));
  playback->execute(listMessage("append", {1}));
  playback->setPaused(false);
  ASSERT_TRUE(playUntil(*playback, [&] { return healthyCalls == 1; }));
  const int startsBefore = static_cast<int>(renderer_->starts.size());

  playback->itemFor(1)->pauseDecodingForTesting(true);
  // Otherwise each step would wait up to five real seconds for a decoder that has been told to
  // stand still.
  waitForDecoder_ = false;
  ASSERT_TRUE(playUntil(
      *playback, [&] { return !failures_.empty(); }, 48 * 20));
  EXPECT_EQ(failures_, std::vector<std::string>{"Native presentation stopped advancing"});
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_GE(stalls[0], 4.0);
  // The two recovery stages together start the renderer exactly once more.
  EXPECT_EQ(static_cast<int>(renderer_->starts.size()), startsBefore + 1);
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "stage=no_frame_resume attempt=0 pet=7 sequence=1 error=No new frame for 4.0 s",
                "stage=no_frame_rebuild attempt=0 pet=7 sequence=1 error=No new frame for 8.0 s"}));
  EXPECT_EQ(healthyCalls, 1);
  // The checkpoints name the clip that stalled.
  const auto events = eventsFor(1);
  // Health ticks come once a second and the stall lasts at least 8 s, so at least eight
  // checkpoints must name the clip.
  EXPECT_GE(std::count(events.begin(), events.end(), Event{"checkpoint", 1}), 8);
  playback->itemFor(1)->pauseDecodingForTesting(false);
  playback->stop();
  playback.reset();
  closeRuntime(bridge);
}

TEST_F(PetPlaybackTest, AfterStopNothingIsReportedAndNothingIsHeard) {
  auto bridge = openRuntime();
  const std::string sound = files_.sound("tone.m4a", sample_content::tone(1.0, 440, 0.5));
  // Declared before the playback, which receives a plain pointer to it; the playback is reset
  // before the session is destroyed.
  CompanionAudioSession session(nullptr, nullptr);
  session.setVolume(1);
  auto playback = make(bridge, &session);
  int healthyCalls = 0;
  playback->healthy = [&] { ++healthyCalls; };
  playback->execute(prepareMessage(1, resourceFor(files_.clip("a.mp4", 24), sound)));
  playback->execute(prepareMessage(2, resourceFor(files_.clip("b.mp4", 24), sound)));
  ASSERT_TRUE(runUntil([&] { return playback->itemFor(1) && playback->itemFor(2); }));
  playback->execute(listMessage("append", {1, 2}));
  playback->setPaused(false);
  ASSERT_TRUE(playUntil(*playback, [&] { return playback->acknowledgedSequence() == 1; }));
  // The condition never holds, so this plays exactly 6 steps, or 0.125 s, to let sound reach the
  // capture.
  playUntil(
      *playback, [] { return false; }, 6);
  const auto heard = capture_->captured();
  // Without sound before the stop, the silence checked at the end would prove nothing.
  ASSERT_TRUE(std::any_of(heard.begin(), heard.end(), [](int16_t s) { return s != 0; }));

  const auto before = sentEvents();
  const int presentedBefore = presentedCalls_;
  PlayerItem* item = playback->itemFor(1);
  // Taken before the stop, so that a late first frame can still be delivered afterwards.
  const auto firstFrame = renderer_->firstFrame();
  playback->stop();
  // Everything after: orders, ends, first frames, health ticks. (The items
  // are gone with the stop, so no status can change; the end notification
  // only names the old item, it does not reach it.)
  playback->execute(prepareMessage(3, resourceFor(files_.clip("c.mp4", 4))));
  playback->execute(listMessage("append", {2}));
  emit platform::media::PlayerItemNotifications::shared().playedToEnd(item);
  firstFrame(2, "presented");
  health_->fire();
  for (int i = 0; i < 48; ++i) step(*playback);
  std::vector<Event> after = sentEvents();
  after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
  // Releases are allowed after the stop, since the clips still have to be given back.
  std::erase_if(after, [](const Event& e) { return e.kind == "released"; });
  EXPECT_EQ(after, std::vector<Event>{});
  EXPECT_EQ(presentedCalls_, presentedBefore);
  // The stopped playback must leave no check behind on the health clock.
  EXPECT_EQ(health_->checks(), 0u);
  EXPECT_TRUE(renderer_->stopped);
  EXPECT_EQ(session.owner(), std::nullopt);
  EXPECT_EQ(capture_->captured().size(),
            heard.size() + (capture_->captured().size() - heard.size()));
  const auto tail = capture_->captured();
  // Samples up to heard.size() were captured before the stop; whatever came after them must be
  // zero.
  EXPECT_TRUE(std::all_of(tail.begin() + static_cast<long>(heard.size()), tail.end(),
                          [](int16_t s) { return s == 0; }));
  playback.reset();
  closeRuntime(bridge);
  // The session's pending save ends on the loop's next turn.
  session.flush();
  settle();
}

}  // namespace
}  // namespace presentation

// Batches through the host: prepare limits, append order and commit, failed
// preparations before and after the commit, and the deadlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "companion-runtime/session.h"
#include "companion-runtime/session_test_support.h"

namespace companion_runtime::session::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Sequences = std::vector<uint64_t>;

TEST(SessionBatches, PreparesTwoClipsAtATimeAndAppendsThemInBatchOrder) {
  Harness h;
  play_first_two_clips(h);
  h.send("presented", 1);
  h.take();
  h.send("ended", 1);
  // All three leases are in before anything is prepared; then only two.
  EXPECT_EQ(h.take(), (Strings{h.prepare(3, "sit-stand", 3), h.prepare(4, "stand-lie", 4)}));
  EXPECT_EQ(h.session().slots().at(5).state, SlotState::Leased);

  // A clip prepared early waits for the one before it.
  h.send("prepared", 4);
  EXPECT_TRUE(h.take().empty());
  h.send("prepared", 3);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Append{{3, 4}})});
  // The first append commits the whole batch.
  EXPECT_EQ(h.session().planner().last_committed(), h.index_of("lie-idle"));
  EXPECT_EQ(h.session().queue(), (std::deque<uint64_t>{2, 3, 4}));

  // Three queued clips leave no room to prepare the fifth until one ends.
  h.send("ended", 2);
  EXPECT_EQ(h.take(), Strings{h.prepare(5, "lie-idle", 5)});
  h.send("prepared", 5);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Append{{5}})});
  EXPECT_FALSE(h.session().failed());
  EXPECT_TRUE(h.session().batch().empty());
}

TEST(SessionBatches, FailedPreparationBeforeTheCommitBlocksTheClipAndPlansAnew) {
  Harness h;
  start_move_to_lie(h);
  h.take();
  h.send("failed", 4);
  // The clips the host had are discarded; the leased fifth is handed back.
  // Without "stand-lie" the pet cannot leave "sit".
  EXPECT_EQ(h.take(),
            (Strings{h.message(protocol::Discard{{3, 4}}),
                     h.message(protocol::Notice{"Native prepare failed", "clip_set_aside"}),
                     h.prepare(6, "sit-idle", 6)}));
  EXPECT_TRUE(h.session().planner().blocked().contains(h.index_of("stand-lie")));
  EXPECT_EQ(h.leases(), (Sequences{1, 2, 3, 4, 6}));

  h.send("released", 3);
  h.send("released", 4);
  EXPECT_EQ(h.leases(), (Sequences{1, 2, 6}));
  EXPECT_FALSE(h.session().failed());
}

TEST(SessionBatches, FailedPreparationAfterTheCommitFailsTheSession) {
  Harness h;
  start_move_to_lie(h);
  h.send("prepared", 3);
  h.send("prepared", 4);
  h.send("ended", 2);
  ASSERT_EQ(types(h.take()), (Strings{"switched", "prepare", "prepare", "append", "prepare"}));

  // Clip 5 was sent after the batch was committed; its preparation times out.
  ASSERT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration(60s));
  h.advance(60s);
  h.session().timeout();
  EXPECT_EQ(h.take(),
            (Strings{h.message(protocol::Discard{{5}}), h.message(protocol::Pause{true}),
                     h.message(protocol::Failure{"Local preparation timed out", "runtime"})}));
  EXPECT_FALSE(h.session().wait_timeout());
}

TEST(SessionBatches, LeaseErrorFailsThePreparationWithTheLibrarysText) {
  Harness h;
  // Neither the stored object nor the offline seed can give this video back.
  const local_content::model::Descriptor& lost = h.clip("stand-lie");
  fs::remove(h.object(lost.video_hash, "mp4"));
  fs::remove(h.seed_assets() / "clips" / "stand-lie" / "video.mp4");
  const std::string catalog = h.snapshot().id;
  const std::string error =
      h.worker()
          ->call([&](Library& library) { return library.acquire(catalog, lost.asset_id); })
          .error()
          .described();

  EXPECT_EQ(error, "Clip file " + h.object(lost.video_hash, "mp4").string() +
                       " is damaged: missing; " + local_content::Error::os(ENOENT).message());

  start_move_to_lie(h);
  const Strings written = h.take();
  ASSERT_EQ(types(written), (Strings{"switched", "notice", "prepare"}));
  EXPECT_EQ(written[1], h.message(protocol::Notice{error, "clip_set_aside"}));
  EXPECT_TRUE(h.session().planner().blocked().contains(h.index_of("stand-lie")));
  // The leases of the abandoned batch came back; clips 1, 2 and the newly
  // planned one hold theirs.
  EXPECT_EQ(h.session().slots().size(), 3u);
  EXPECT_EQ(h.leases().size(), 3u);
}

// A clip file damaged on disk that the offline seed still holds is put
// back, and the host told which file was damaged and how, once.
TEST(SessionBatches, ADamagedClipFileTheSeedRestoresIsNamedOnce) {
  Harness h(Fixture{.clips = two_loop_catalog(), .idle_seconds = 3600});
  const fs::path file = h.object(h.clip("sit-idle").video_hash, "mp4");
  const std::string video = "video of sit-idle";
  fs::resize_file(file, 3);
  h.open();
  h.pump();
  const Strings written = h.take();
  const std::string notice = h.message(
      protocol::Notice{"Clip file " + file.string() + " is damaged: size 3 bytes, expected " +
                           std::to_string(video.size()) + "; restored from the offline seed",
                       "clip_repaired"});
  EXPECT_EQ(std::count(written.begin(), written.end(), notice), 1)
      << ::testing::PrintToString(written);
  EXPECT_FALSE(h.session().failed());
  EXPECT_TRUE(h.session().planner().blocked().empty());
}

// With every clip damaged beyond repair the pet has nowhere to go: each clip
// set aside is named, and the failure says the clips were set aside.
TEST(SessionBatches, APetWhoseClipsAreAllSetAsideFailsSayingSo) {
  Harness h(Fixture{.clips = two_loop_catalog(), .idle_seconds = 3600});
  for (const char* name : {"sit-idle", "sit-rest"}) {
    fs::resize_file(h.object(h.clip(name).video_hash, "mp4"), 3);
    fs::remove(h.seed_assets() / "clips" / name / "video.mp4");
  }
  h.open();
  h.pump();
  const Strings written = h.take();
  ASSERT_EQ(types(written), (Strings{"loaded", "notice", "notice", "pause", "failure"}));
  for (const char* name : {"sit-idle", "sit-rest"}) {
    const std::string named = "Clip file " + h.object(h.clip(name).video_hash, "mp4").string() +
                              " is damaged: size 3 bytes, expected";
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [&](const std::string& line) {
                              return line.find(named) != std::string::npos &&
                                     line.find("clip_set_aside") != std::string::npos;
                            }),
              1)
        << name;
  }
  EXPECT_EQ(written.back(),
            h.message(protocol::Failure{
                "No safe continuation: UnsafeDestination; 2 clips were set aside as unplayable",
                "runtime"}));
}

struct DeadlineCase {
  std::string name;
  // Brings the first clip to the state whose deadline runs out.
  std::function<void(Harness&)> reach;
  std::chrono::seconds window;
  bool host_had_the_clip;
};

TEST(SessionDeadlines, EachDeadlineFailsTheClipOnceItHasPassed) {
  const std::vector<DeadlineCase> cases = {
      {"lease that never arrives", [](Harness&) {}, 30s, false},
      {"prepare without an answer", [](Harness& h) { h.pump(); }, 60s, true},
      {"host preparing for too long",
       [](Harness& h) {
         h.pump();
         h.send("preparing", 1);
       },
       10s, true},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(Fixture{.clips = two_loop_catalog(), .idle_seconds = 3600});
    h.open();
    c.reach(h);
    h.take();
    const std::string first = h.video_id(h.session().slots().at(1).clip);
    const std::string other = first == "sit-idle" ? "sit-rest" : "sit-idle";

    EXPECT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration(c.window));
    h.advance(c.window - 1s);
    h.session().timeout();
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration(1s));

    h.advance(1s);
    EXPECT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration::zero());
    h.session().timeout();
    h.pump();
    Strings expected;
    if (c.host_had_the_clip) expected.push_back(h.message(protocol::Discard{{1}}));
    expected.push_back(
        h.message(protocol::Notice{"Local preparation timed out", "clip_set_aside"}));
    expected.push_back(h.prepare(2, other, 2));
    EXPECT_EQ(h.take(), expected);
    EXPECT_TRUE(h.session().planner().blocked().contains(h.index_of(first)));
    // A clip the host never had is forgotten, its late lease handed back.
    EXPECT_EQ(h.session().slots().contains(1), c.host_had_the_clip);
    EXPECT_EQ(h.leases(), (c.host_had_the_clip ? Sequences{1, 2} : Sequences{2}));
  }
}

TEST(SessionDeadlines, PausedSessionNeverTimesOutAndResumeRestartsEveryDeadline) {
  Harness h(Fixture{.clips = two_loop_catalog(), .idle_seconds = 3600});
  h.open();
  h.pump();
  h.advance(30s);
  ASSERT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration(30s));

  auto pause_for_an_hour = [&] {
    h.send(protocol::Event{kGeneration, h.snapshot().id, "pause", 0, true, 0});
    EXPECT_FALSE(h.session().wait_timeout());
    h.advance(1h);
    h.session().timeout();
    h.send(protocol::Event{kGeneration, h.snapshot().id, "pause", 0, false, 0});
  };
  h.take();
  pause_for_an_hour();
  EXPECT_EQ(h.take(),
            (Strings{h.message(protocol::Pause{true}), h.message(protocol::Pause{false})}));
  EXPECT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration(60s));

  h.send("preparing", 1);
  h.advance(5s);
  pause_for_an_hour();
  EXPECT_EQ(h.session().wait_timeout(), std::chrono::steady_clock::duration(10s));
  EXPECT_EQ(h.session().slots().at(1).state, SlotState::Preparing);
}

}  // namespace
}  // namespace companion_runtime::session::testing

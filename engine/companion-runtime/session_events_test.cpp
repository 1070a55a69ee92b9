// The host's reports: admission, queue order and checkpoints, native
// failures, pause and resume, maintenance, and what a failed session still
// handles.
#include <gtest/gtest.h>

#include "companion-runtime/session.h"
#include "companion-runtime/session_test_support.h"

namespace companion_runtime::session::testing {
namespace {

using Strings = std::vector<std::string>;

// Builds an event the session admits by its generation and catalog, with `paused` false and a
// budget of 0; tests that need either value build the Event themselves. The default sequence 0
// names no clip, so `admitted` accepts it without looking up a slot.
protocol::Event event(const Harness& h, std::string kind, uint64_t sequence = 0) {
  return protocol::Event{kGeneration, h.snapshot().id, std::move(kind), sequence, false, 0};
}

// The messages a failing session writes, in order. This matches the whole output only when no clip
// of an open batch is with the host; otherwise a Discard comes before the Pause.
Strings failure(const Harness& h, const std::string& message, const std::string& code) {
  return {h.message(protocol::Pause{true}), h.message(protocol::Failure{message, code})};
}

TEST(SessionEvents, IgnoresOtherGenerationsAndClipsOfAnotherCatalog) {
  Harness h;
  play_first_two_clips(h);
  protocol::Event stop = event(h, "stop");
  // The generation is compared before anything else, so even an event without a clip is dropped
  // here.
  stop.generation = kGeneration + 1;
  h.send(stop);
  EXPECT_FALSE(h.session().stopped());

  h.send("ended", 1);
  h.take();
  protocol::Event elsewhere = event(h, "released", 1);
  // Slot 1 exists, but its catalog differs from this one, so the release must not reach it. The
  // same report under the right catalog then removes the slot.
  elsewhere.catalog = std::string(64, 'b');
  h.send(elsewhere);
  EXPECT_TRUE(h.session().slots().contains(1));
  h.send("released", 1);
  EXPECT_FALSE(h.session().slots().contains(1));
  EXPECT_TRUE(h.take().empty());
}

TEST(SessionEvents, EndedOutOfQueueOrderFailsTheSession) {
  Harness h;
  play_first_two_clips(h);
  h.send("ended", 1);
  h.take();
  // A second "ended" of a clip that already left the queue changes nothing.
  h.send("ended", 1);
  EXPECT_TRUE(h.take().empty());
  EXPECT_FALSE(h.session().failed());

  // Clip 4 is appended behind 2 and 3; it cannot end first.
  h.send("prepared", 3);
  // Clip 3 alone appends nothing: the queue holds only clip 2, so two clips are due and both must
  // be prepared. This report appends them together and leaves the queue at 2, 3, 4.
  h.send("prepared", 4);
  h.take();
  h.send("ended", 4);
  EXPECT_EQ(h.take(), failure(h, "Native queue order diverged", "queue_diverged"));
  // The batch's leased clip is handed back; nothing is discarded.
  EXPECT_EQ(h.session().slots().count(5), 0u);
}

TEST(SessionEvents, CheckpointsFailOnlyOnTheSecondMismatchInARow) {
  Harness h;
  h.open();
  // Nothing queued: sequence 0 names the empty queue's head.
  h.send("checkpoint", 0);
  h.send("checkpoint", 0);
  h.pump();
  h.send("prepared", 1);
  h.send("prepared", 2);
  ASSERT_EQ(h.session().queue(), (std::deque<uint64_t>{1, 2}));

  // With clip 1 at the head, the mismatch count goes to 1, back to 0 on the match, then to 1
  // again.
  h.send("checkpoint", 2);
  h.send("checkpoint", 1);
  h.send("checkpoint", 2);
  // A sequence without a slot is not admitted and does not count.
  h.send("checkpoint", 99);
  // A pause resets the count, and checkpoints are not looked at while paused.
  h.send(protocol::Event{kGeneration, h.snapshot().id, "pause", 0, true, 0});
  h.send("checkpoint", 2);
  h.send("checkpoint", 2);
  h.send(protocol::Event{kGeneration, h.snapshot().id, "pause", 0, false, 0});
  // Resuming reset the count as well, so this mismatch brings it only to 1.
  h.send("checkpoint", 2);
  EXPECT_FALSE(h.session().failed());
  h.take();

  // Sequence 0 needs no slot to be admitted, and while clip 1 is queued it is a mismatch like any
  // other: the second in a row.
  h.send("checkpoint", 0);
  EXPECT_EQ(h.take(), failure(h, "Native queue checkpoint diverged", "queue_diverged"));
}

TEST(SessionEvents, NativeFailureOfAnAppendedClipFailsTheSession) {
  // "unplayable" also submits an invalidation to the library, but for an appended clip both kinds
  // end in the same failure.
  for (const std::string kind : {"failed", "unplayable"}) {
    SCOPED_TRACE(kind);
    Harness h;
    play_first_two_clips(h);
    h.send(kind, 2);
    EXPECT_EQ(h.take(), failure(h, "Native playback failed", "native_item"));
  }
}

TEST(SessionEvents, UnplayableClipInPreparationIsCheckedAgainAtItsNextLease) {
  Harness h;
  start_move_to_lie(h);
  h.take();
  // Spoil the stored video: only a full check of its contents sees it.
  const local_content::model::Descriptor& clip = h.clip("stand-lie");
  const fs::path video = h.object(clip.video_hash, "mp4");
  const std::string bytes = [&] {
    std::ifstream in(video, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string spoilt = bytes;
  // One flipped bit keeps the file's size, and the write time is put back below, after the write
  // that would change it. Neither then gives the damage away.
  spoilt[0] ^= 1;
  const fs::file_time_type written = fs::last_write_time(video);
  fs::permissions(video, fs::perms::owner_write, fs::perm_options::add);
  write_file(video, spoilt);
  fs::last_write_time(video, written);

  // Clip 4 is "stand-lie", still uncommitted, so the batch is dropped and planned anew instead of
  // failing the session.
  h.send("unplayable", 4);
  EXPECT_EQ(h.take(),
            (Strings{h.message(protocol::Discard{{3, 4}}),
                     h.message(protocol::Notice{"Native prepare failed", "clip_set_aside"}),
                     h.prepare(6, "sit-idle", 6)}));
  const std::string catalog = h.snapshot().id;
  // This acquire is the clip's next lease; it has to succeed and leave the original bytes in the
  // store.
  auto lease =
      h.worker()->call([&](Library& library) { return library.acquire(catalog, clip.asset_id); });
  ASSERT_TRUE(lease.ok()) << lease.error().message();
  std::ifstream repaired(video, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(repaired), {}), bytes);
}

TEST(SessionEvents, PauseIsEchoedAndAFailedSessionAlwaysAnswersPaused) {
  Harness h;
  play_first_two_clips(h);
  auto pause = [&](bool paused) {
    h.send(protocol::Event{kGeneration, h.snapshot().id, "pause", 0, paused, 0});
  };
  pause(true);
  pause(false);
  EXPECT_EQ(h.take(),
            (Strings{h.message(protocol::Pause{true}), h.message(protocol::Pause{false})}));

  // Clip 1 is still at the head, so this report fails the session. From then on even a resume is
  // answered with a pause.
  h.send("ended", 2);
  h.take();
  pause(false);
  pause(true);
  EXPECT_EQ(h.take(),
            (Strings{h.message(protocol::Pause{true}), h.message(protocol::Pause{true})}));
}

// One maintenance request and whether the library accepts it; `budget` is sent with every kind but
// read only for "budget".
struct MaintenanceCase {
  std::string kind;
  uint64_t budget;
  bool success;
};

TEST(SessionEvents, MaintenanceWritesStorageOrANoticeThenItsResult) {
  const std::vector<MaintenanceCase> cases = {
      {"stats", 0, true},
      {"budget", 2147483648, true},
      {"budget", 5, false},
      {"collect", 0, true},
  };
  Harness h;
  h.open();
  h.pump();
  for (const MaintenanceCase& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.budget));
    h.take();
    h.send(protocol::Event{kGeneration, h.snapshot().id, c.kind, 0, false, c.budget});
    Strings expected;
    if (c.success) {
      // Read after the event was handled, so the expected figures already include a changed
      // budget.
      expected.push_back(
          h.message(protocol::Storage{h.call([](Library& library) { return library.stats(); })}));
    } else {
      expected.push_back(h.message(protocol::Notice{"Unsupported settings"}));
    }
    // A plain "stats" request changes nothing and gets no result message.
    if (c.kind != "stats") {
      expected.push_back(h.message(protocol::MaintenanceResult{c.kind, c.success}));
    }
    EXPECT_EQ(h.take(), expected);
  }
  // The refused budget of 5 must leave the earlier accepted one in force.
  EXPECT_EQ(h.call([](Library& library) { return library.stats(); }).budget_bytes, 2147483648u);
}

TEST(SessionEvents, FailedSessionHandlesOnlyReleasesStopPauseAndMaintenance) {
  Harness h;
  play_first_two_clips(h);
  h.send("ended", 2);
  h.take();
  ASSERT_TRUE(h.session().failed());

  // Clip 1 is held and at the head of the queue, so these reports pass admission and are dropped
  // only because the session has failed. Otherwise "ended" would mark the clip and take it off the
  // queue.
  for (const std::string kind : {"preparing", "prepared", "presented", "ended", "checkpoint",
                                 "failed", "unplayable", "ready"}) {
    h.send(kind, 1);
  }
  EXPECT_TRUE(h.take().empty());
  EXPECT_FALSE(h.session().slots().at(1).ended);
  EXPECT_FALSE(h.session().wait_timeout());

  h.send("stats");
  EXPECT_EQ(types(h.take()), Strings{"storage"});
  // Releases now forget any clip, ended or not.
  h.send("released", 1);
  EXPECT_FALSE(h.session().slots().contains(1));
  h.send("stop");
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Stop{})});
  // A failed session still answers "stats", as above, but a stopped one does not.
  h.send("stats");
  EXPECT_TRUE(h.take().empty());
}

}  // namespace
}  // namespace companion_runtime::session::testing

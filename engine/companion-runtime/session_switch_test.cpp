// Catalog switching: the start clip behind the queue, the commit and the
// confirmation, the candidate's own idling and seed, requests and loads that
// are stale or fail, and the roll-back of a switch whose start clip fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "companion-core/behavior.h"
#include "companion-runtime/session.h"
#include "companion-runtime/session_test_support.h"

namespace companion_runtime::session::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The catalog switched to: a pet napping, with two loops.
std::vector<ClipSpec> nap_catalog() {
  return {{"nap-idle", "nap", "nap", "loop"}, {"nap-yawn", "nap", "nap", "loop"}};
}

void switch_to(Harness& h, const std::string& catalog, uint64_t epoch) {
  h.session().request_switch(catalog, epoch);
  h.pump();
}

// Clips 1 and 2 of the ring queued and clip 1 confirmed; then a switch to
// `to` at `epoch` is loaded and waits for room. Clip 1 ends, which plans the
// candidate's start clip 3 and asks the host to prepare it.
void reach_start_clip(Harness& h, const Snapshot& to, uint64_t epoch) {
  play_first_two_clips(h);
  h.send("presented", 1);
  h.take();
  switch_to(h, to.id, epoch);
  ASSERT_TRUE(h.take().empty());
  h.send("ended", 1);
}

// As reach_start_clip, then the host prepares the start clip, which is
// appended under the candidate: the switch is committed.
void commit_start_clip(Harness& h, const Snapshot& to, uint64_t epoch) {
  reach_start_clip(h, to, epoch);
  h.about("preparing", 3);
  h.about("prepared", 3);
  h.take();
}

TEST(SessionSwitch, PlaysTheStartClipBehindTheQueueAndConfirmsItOnScreen) {
  Harness h;
  const Snapshot nap = h.install(nap_catalog(), "nap", "home-nap", "1");
  const std::string old = h.snapshot().id;
  reach_start_clip(h, nap, 5);
  // The start clip is prepared under the candidate's id; the rest still
  // speaks of the active catalog.
  EXPECT_EQ(h.take(), Strings{h.prepare(3, "nap-idle", 3, nap)});
  EXPECT_EQ(h.session().snapshot().id, old);
  EXPECT_EQ(h.holds(nap.id), 1u);

  h.about("preparing", 3);
  h.about("prepared", 3);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Append{{3}}, nap.id)});
  EXPECT_EQ(h.session().snapshot().id, nap.id);
  EXPECT_EQ(h.session().queue(), (std::deque<uint64_t>{2, 3}));

  // Committed but not confirmed: clip 2 of the old catalog plays out and
  // nothing new is planned; the start clip shown while clip 2 is still at
  // the head confirms nothing yet.
  h.about("presented", 2);
  h.about("presented", 3);
  EXPECT_TRUE(h.take().empty());
  h.about("ended", 2);
  // The old catalog's clip is not reported to the new planner.
  EXPECT_EQ(h.session().planner().seconds_at_pose(), 0);
  const Strings confirmed = h.take();
  ASSERT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(confirmed[0], h.message(protocol::Switched{5, nap}, nap.id));
  const Slot& next = h.session().slots().at(4);
  EXPECT_EQ(confirmed[1], h.prepare(4, nap.clips[next.clip].video_id, 4, nap));

  // The library now plays the new catalog for this session; the switch's
  // hold on it is given back.
  EXPECT_EQ(h.activated(h.session().session_key()), nap.id);
  EXPECT_EQ(h.holds(nap.id), 0u);
  EXPECT_FALSE(h.session().failed());
}

TEST(SessionSwitch, CandidateIdlesThirtyToSixtySecondsSeededWithSeedPlusEpoch) {
  // Another copy of the ring, so that the pet could travel: the library's
  // idle bound of one second would send it on after its first loop.
  Harness h;
  const Snapshot ring = h.install(ring_catalog(), "sit", "home-ring-copy", "1");
  protocol::Options options = h.options();
  options.seed = std::numeric_limits<uint64_t>::max() - 1;
  h.open(options);
  h.pump();
  h.send("prepared", 1);
  h.send("prepared", 2);
  h.send("presented", 1);
  switch_to(h, ring.id, 5);
  h.send("ended", 1);
  h.about("prepared", 3);
  // The seed wraps: max - 1 + 5 is 3, and nothing has been planned yet.
  ASSERT_EQ(h.session().snapshot().id, ring.id);
  EXPECT_EQ(h.session().planner().rng(), 3u);

  const double threshold =
      companion_core::behavior::NaturalIdle::create(30, 60, 3).value().threshold();
  h.about("presented", 2);
  h.about("ended", 2);
  h.about("presented", 3);
  // Play loop after loop until the pet sets off: a batch of three clips.
  for (int played = 0; h.session().batch().size() != 3; ++played) {
    ASSERT_LT(played, 40);
    ASSERT_EQ(h.session().batch().size(), 1u);
    const uint64_t planned = h.session().batch().front();
    h.about("prepared", planned);
    const uint64_t head = h.session().queue().front();
    h.about("presented", head);
    h.about("ended", head);
    h.about("released", head);
  }
  const double idled = h.session().planner().seconds_at_pose();
  EXPECT_GE(idled, threshold);
  EXPECT_LT(idled - 2, threshold);
  EXPECT_FALSE(h.session().failed());
}

TEST(SessionSwitch, RequestsAndLoadsThatDoNotStartACandidate) {
  struct Case {
    std::string name;
    // Requests switches (and more) on an open session whose clips 1 and 2
    // are queued; returns the catalog whose hold must be gone afterwards.
    std::function<std::string(Harness&, const Snapshot& nap)> act;
    std::function<Strings(Harness&)> written;
  };
  const std::string unknown(64, 'a');
  const std::vector<Case> cases = {
      {"a catalog the library cannot load fails with only its epoch",
       [&](Harness& h, const Snapshot&) {
         switch_to(h, unknown, 3);
         return unknown;
       },
       [](Harness& h) { return Strings{h.message(protocol::SwitchFailed{3})}; }},
      {"a catalog the planner refuses is let go",
       [](Harness& h, const Snapshot&) {
         const Snapshot stuck = h.install(ring_catalog(), "stand", "home-stuck", "1");
         switch_to(h, stuck.id, 3);
         return stuck.id;
       },
       [](Harness& h) { return Strings{h.message(protocol::SwitchFailed{3})}; }},
      {"epochs must grow",
       [](Harness& h, const Snapshot& nap) {
         switch_to(h, "", 5);
         switch_to(h, nap.id, 3);
         switch_to(h, nap.id, 5);
         return nap.id;
       },
       [](Harness&) { return Strings{}; }},
      {"an older load is stale and let go silently",
       [](Harness& h, const Snapshot& nap) {
         const Snapshot other = h.install(two_loop_catalog(), "sit", "home-other", "1");
         h.session().request_switch(nap.id, 1);
         h.session().request_switch(other.id, 2);
         h.pump();
         EXPECT_EQ(h.holds(other.id), 1u);
         return nap.id;
       },
       [](Harness&) { return Strings{}; }},
      {"an empty id cancels a loaded candidate",
       [](Harness& h, const Snapshot& nap) {
         switch_to(h, nap.id, 1);
         EXPECT_EQ(h.holds(nap.id), 1u);
         switch_to(h, "", 2);
         return nap.id;
       },
       [](Harness&) { return Strings{}; }},
      {"a stopped session ignores requests",
       [](Harness& h, const Snapshot& nap) {
         h.send("stop");
         h.take();
         switch_to(h, nap.id, 1);
         return nap.id;
       },
       [](Harness&) { return Strings{}; }},
      {"a failed session loads but never starts and lets go at the stop",
       [](Harness& h, const Snapshot& nap) {
         h.send("ended", 2);
         h.take();
         switch_to(h, nap.id, 1);
         EXPECT_EQ(h.holds(nap.id), 1u);
         h.send("stop");
         return nap.id;
       },
       [](Harness& h) { return Strings{h.message(protocol::Stop{})}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const Snapshot nap = h.install(nap_catalog(), "nap", "home-nap", "1");
    play_first_two_clips(h);
    const std::string let_go = c.act(h, nap);
    EXPECT_EQ(h.take(), c.written(h));
    EXPECT_EQ(h.holds(let_go), 0u);
    EXPECT_EQ(h.session().snapshot().id, h.snapshot().id);
    // Nothing of the candidate was planned.
    for (const auto& [sequence, slot] : h.session().slots())
      EXPECT_EQ(slot.catalog, h.snapshot().id);
  }
}

TEST(SessionSwitch, RequestThatCannotBeQueuedWritesANotice) {
  Harness h;
  const Snapshot nap = h.install(nap_catalog(), "nap", "home-nap", "1");
  play_first_two_clips(h);
  // A job that throws ends the storage thread.
  ASSERT_TRUE(h.worker()->submit([](Library&) { throw std::runtime_error("fault"); }).ok());
  while (h.worker()->submit([](Library&) {}).ok()) {
  }
  h.session().request_switch(nap.id, 4);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Notice{"Storage worker stopped"})});
  // The epoch stays taken.
  h.session().request_switch(nap.id, 4);
  EXPECT_TRUE(h.take().empty());
}

// How a start clip fails, and what the host then hears besides "switchFailed"
// and the notice.
struct StartFailure {
  std::string name;
  std::function<void(Harness&, const Snapshot& nap)> fail;
  // The notice's text; empty for the library's lease error.
  std::string notice;
  bool host_had_the_clip = true;
};

TEST(SessionSwitch, FailedStartClipRollsBackAndTheOldPlanGoesOn) {
  const std::vector<StartFailure> cases = {
      {"the host fails to prepare it", [](Harness& h, const Snapshot&) { h.about("failed", 3); },
       "Candidate native failure", true},
      {"the host finds it unplayable",
       [](Harness& h, const Snapshot&) { h.about("unplayable", 3); }, "Candidate native failure",
       true},
      {"its preparation times out",
       [](Harness& h, const Snapshot&) {
         h.about("preparing", 3);
         h.advance(10s);
         h.session().timeout();
         h.pump();
       },
       "Local preparation timed out", true},
      {"its lease fails", [](Harness&, const Snapshot&) {}, "", false},
      {"it fails after it was appended",
       [](Harness& h, const Snapshot&) {
         h.about("prepared", 3);
         h.take();
         h.about("failed", 3);
       },
       "Candidate native failure", true},
      {"a newer request supersedes it after it was appended",
       [](Harness& h, const Snapshot&) {
         h.about("prepared", 3);
         h.take();
         switch_to(h, "", 6);
       },
       "Superseded candidate", true},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // Batches of one loop each, so that one "prepare" follows the failure.
    Harness h(Fixture{.clips = two_loop_catalog()});
    const Snapshot nap = h.install(nap_catalog(), "nap", "home-nap", "1");
    if (!c.host_had_the_clip) {
      // Files that neither the library nor an offline seed can give back.
      fs::remove(h.object(Harness::clip("nap-idle", nap).video_hash, "mp4"));
    }
    reach_start_clip(h, nap, 5);
    if (c.host_had_the_clip) h.take();
    c.fail(h, nap);

    const std::string old = h.snapshot().id;
    const Strings written = h.take();
    ASSERT_GE(written.size(), 3u) << ::testing::PrintToString(written);
    Strings expected;
    if (c.host_had_the_clip) expected.push_back(h.message(protocol::Discard{{3}}));
    expected.push_back(h.message(protocol::SwitchFailed{5}));
    if (!c.notice.empty()) {
      expected.push_back(h.message(protocol::Notice{c.notice}));
    } else {
      EXPECT_EQ(types({written[expected.size()]}), Strings{"notice"});
      expected.push_back(written[expected.size()]);
    }
    // The active catalog plans on from where it was.
    const Slot& next = h.session().slots().at(4);
    EXPECT_EQ(next.catalog, old);
    ASSERT_TRUE(next.resolved);
    expected.push_back(h.prepare(4, h.video_id(next.clip), next.resolved->lease));
    EXPECT_EQ(written, expected);

    EXPECT_EQ(h.session().snapshot().id, old);
    EXPECT_EQ(h.session().planner().clips().front().id, h.snapshot().clips.front().asset_id);
    EXPECT_TRUE(h.session().planner().blocked().empty());
    EXPECT_FALSE(h.session().failed());
    EXPECT_EQ(h.holds(nap.id), 0u);
    EXPECT_EQ(std::ranges::count(h.session().queue(), 3u), 0);

    // The host lets go of the discarded clip under the candidate's id.
    if (c.host_had_the_clip) {
      EXPECT_EQ(h.session().slots().at(3).state, SlotState::Retired);
      h.send(protocol::Event{kGeneration, nap.id, "released", 3, false, 0});
    }
    EXPECT_FALSE(h.session().slots().contains(3));
    EXPECT_EQ(h.leases().size(), h.session().slots().size());
  }
}

TEST(SessionSwitch, StaleRequestsDoNotDisturbACommittedSwitch) {
  Harness h;
  const Snapshot nap = h.install(nap_catalog(), "nap", "home-nap", "1");
  commit_start_clip(h, nap, 5);
  switch_to(h, "", 5);
  switch_to(h, nap.id, 2);
  EXPECT_TRUE(h.take().empty());
  EXPECT_EQ(h.session().snapshot().id, nap.id);
  h.about("presented", 2);
  h.about("ended", 2);
  h.about("presented", 3);
  EXPECT_EQ(types(h.take()), (Strings{"switched", "prepare"}));
}

}  // namespace
}  // namespace companion_runtime::session::testing

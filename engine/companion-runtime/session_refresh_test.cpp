// Catalog refresh: a longer copy of the active remote catalog merged in place,
// a merge the planner refuses, and candidates that are switches instead.
#include <gtest/gtest.h>

#include "companion-runtime/session.h"
#include "companion-runtime/session_test_support.h"

namespace companion_runtime::session::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string kRemote = "remote:abc";

// Plays `catalog` from its open until clips `first` and `first + 1` are
// queued and `first` has been presented.
void queue_two_clips(Harness& h, const Snapshot& catalog, uint64_t first) {
  protocol::Options options = h.options();
  options.initial_catalog = catalog.id;
  h.open(options);
  h.pump();
  for (uint64_t sequence = 1; sequence < first; ++sequence) h.about("failed", sequence);
  h.about("prepared", first);
  h.about("prepared", first + 1);
  h.about("presented", first);
  ASSERT_EQ(h.session().queue(), (std::deque<uint64_t>{first, first + 1}));
  h.take();
}

// The head clip ends, which gives the candidate its chance.
void end_head(Harness& h) { h.about("ended", h.session().queue().front()); }

TEST(SessionRefresh, GraphIdentityIsSourceNulRevision) {
  Snapshot snapshot;
  snapshot.source = kRemote;
  snapshot.revision = "7";
  EXPECT_EQ(graph_identity(snapshot), std::string("remote:abc\0"
                                                  "7",
                                                  12));
}

TEST(SessionRefresh, MergesALongerRemoteCatalogInPlace) {
  Harness h;
  const std::vector<ClipSpec> base = {{"sit-idle", "sit", "sit", "loop"},
                                      {"sit-rest", "sit", "sit", "loop"},
                                      {"sit-nod", "sit", "sit", "loop"}};
  const Snapshot first = h.install(base, "sit", kRemote, "7");
  // The first clip fails to prepare, which blocks it; clips 2 and 3 play.
  queue_two_clips(h, first, 2);
  const size_t failed = h.session().slots().at(1).clip;
  ASSERT_EQ(h.session().planner().blocked(), companion_core::graph::Blocked{failed});
  const size_t gone = failed == 2 ? 1 : 2;

  // The longer copy lists its clips in another order, changes one clip's
  // weight, and no longer has the clip `gone`.
  std::vector<ClipSpec> longer = {{"sit-stand", "sit", "stand", "transition"},
                                  {"stand-lie", "stand", "lie", "transition"},
                                  {"lie-idle", "lie", "lie", "loop"}};
  for (size_t i : {size_t{0}, size_t{1}, size_t{2}}) {
    if (i == gone) continue;
    ClipSpec kept = base[i];
    if (i == 1) kept.base_weight = 20;
    longer.insert(longer.begin() + 1, kept);
  }
  longer.push_back({"lie-sit", "lie", "sit", "transition"});
  const Snapshot second = h.install(longer, "sit", kRemote, "7");

  h.session().request_switch(second.id, 4);
  h.pump();
  // Two clips are queued: the candidate waits.
  EXPECT_TRUE(h.take().empty());
  const std::deque<uint64_t> queued = h.session().queue();
  end_head(h);

  // Old clips keep their index (taking the new descriptors); new ones follow
  // in the candidate's order.
  Snapshot merged = second;
  merged.clips.clear();
  for (size_t i = 0; i < base.size(); ++i) {
    merged.clips.push_back(Harness::clip(base[i].video_id, i == gone ? first : second));
  }
  for (const char* added : {"sit-stand", "stand-lie", "lie-idle", "lie-sit"}) {
    merged.clips.push_back(Harness::clip(added, second));
  }
  const Strings written = h.take();
  ASSERT_EQ(types(written), (Strings{"switched", "prepare", "prepare"}));
  EXPECT_EQ(written[0], h.message(protocol::Switched{4, merged}, second.id));
  // The pet, which had nowhere to go, sets off through the new clips.
  const Slot& next = h.session().slots().at(4);
  EXPECT_EQ(written[1], h.prepare(4, "sit-stand", next.resolved->lease, merged));
  std::vector<size_t> planned;
  for (uint64_t sequence : h.session().batch())
    planned.push_back(h.session().slots().at(sequence).clip);
  EXPECT_EQ(planned, (std::vector<size_t>{3, 4, 5}));
  EXPECT_EQ(h.session().snapshot(), merged);

  // The planner kept its state and follows the new list: the gone clip is
  // blocked and the one that failed before may play again.
  EXPECT_EQ(h.session().planner().blocked(), companion_core::graph::Blocked{gone});
  ASSERT_EQ(h.session().planner().clips().size(), merged.clips.size());
  EXPECT_EQ(h.session().planner().clips()[1].base_weight, 20);
  EXPECT_EQ(h.session().planner().clips()[gone].id,
            Harness::clip(base[gone].video_id, first).asset_id);

  // The queue was left alone, and its clip of the old id still counts.
  EXPECT_EQ(h.session().queue(), std::deque<uint64_t>(queued.begin() + 1, queued.end()));
  EXPECT_EQ(h.session().slots().at(3).catalog, first.id);
  const double before = h.session().planner().seconds_at_pose();
  h.about("presented", 3);
  h.about("ended", 3);
  EXPECT_EQ(h.session().planner().seconds_at_pose(), before + 2);

  EXPECT_EQ(h.activated(h.session().session_key()), second.id);
  EXPECT_EQ(h.holds(second.id), 0u);
}

TEST(SessionRefresh, RefusedMergeWritesSwitchFailedWithoutANoticeAndPlaysOn) {
  Harness h;
  const Snapshot first = h.install(ring_catalog(), "sit", kRemote, "7");
  // The same clip now leads elsewhere: the old list is no longer a prefix.
  std::vector<ClipSpec> changed = ring_catalog();
  changed.back().end_pose = "stand";
  changed.push_back({"sit-nod", "sit", "sit", "loop"});
  const Snapshot second = h.install(changed, "sit", kRemote, "7");
  queue_two_clips(h, first, 1);

  h.session().request_switch(second.id, 4);
  h.pump();
  end_head(h);
  const Strings written = h.take();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], h.message(protocol::SwitchFailed{4}, first.id));
  // The active catalog plans on at once: the pet sets off for "lie".
  EXPECT_EQ(types(written), (Strings{"switchFailed", "prepare", "prepare"}));
  EXPECT_EQ(h.session().snapshot(), first);
  EXPECT_EQ(h.session().planner().clips().size(), first.clips.size());
  EXPECT_EQ(h.holds(second.id), 0u);
  EXPECT_FALSE(h.session().failed());
}

TEST(SessionRefresh, CandidatesThatAreNotLongerCopiesAreSwitchedTo) {
  struct Case {
    std::string name;
    std::string active_source;
    std::string candidate_source;
    std::string candidate_revision;
  };
  const std::vector<Case> cases = {
      {"a local catalog", "home-ring", "home-ring", "7"},
      {"another revision", kRemote, kRemote, "8"},
      {"another source", kRemote, "remote:abd", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const Snapshot first = h.install(ring_catalog(), "sit", c.active_source, "7");
    std::vector<ClipSpec> longer = ring_catalog();
    longer.push_back({"sit-nod", "sit", "sit", "loop"});
    const Snapshot second = h.install(longer, "sit", c.candidate_source, c.candidate_revision);
    queue_two_clips(h, first, 1);

    h.session().request_switch(second.id, 4);
    h.pump();
    end_head(h);
    // The candidate's start clip goes to the host under its own id.
    EXPECT_EQ(h.take(),
              Strings{h.prepare(3, "sit-idle", h.session().slots().at(3).resolved->lease, second)});
    EXPECT_EQ(h.session().snapshot().id, first.id);
  }
}

}  // namespace
}  // namespace companion_runtime::session::testing

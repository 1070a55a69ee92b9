/*
 * Drives the planner through its public interface, first with small hand-built catalogs and then
 * with random ones. Clips are named by their index in the catalog vector, so the order in which a
 * catalog is written fixes the numbers the cases expect. A typical case builds a planner around a
 * FixedIntent, runs plan, commit, presented and ended in that order, and compares the getters;
 * cases that need a clip to stay pending call commit without the host's reports. The property
 * tests use NaturalIdle and seeded generators instead, so that long walks can be repeated.
 */
#include "companion-core/planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "companion-core/test_clips.h"

namespace companion_core::planner {
namespace {

using companion_core::testing::barking_loop;
using companion_core::testing::FixedIntent;
using companion_core::testing::loop;
using companion_core::testing::transition;
using sound::AudioPolicy;
using ::testing::ElementsAre;

using List = std::vector<size_t>;

// The behaviour writes through `arrivals` when a transition ends, so the counter must outlive the
// planner.
Result<Planner> create(std::vector<Clip> clips, std::string pose, bool travel = false,
                       int* arrivals = nullptr) {
  return Planner::create(std::move(clips), std::move(pose),
                         std::make_unique<FixedIntent>(travel, arrivals));
}

// For catalogs the case expects to be accepted: a refusal is recorded as a failure before the
// value is taken.
Planner make(std::vector<Clip> clips, std::string pose = "A", bool travel = false,
             int* arrivals = nullptr) {
  auto planner = create(std::move(clips), std::move(pose), travel, arrivals);
  EXPECT_TRUE(planner.ok());
  return std::move(planner).value();
}

List plan_of(Planner& planner) {
  auto list = planner.plan();
  // The streamed message is evaluated only when the expectation fails, so a good result is never
  // asked for its error.
  EXPECT_TRUE(list.ok()) << name(list.error());
  return list.ok() ? *list : List{};
}

// Commits `list`, then the host shows and ends each clip in turn.
void play(Planner& planner, const List& list, double seconds = 1) {
  // A failed ASSERT leaves this helper only, and the calling test goes on; a refused list is then
  // neither presented nor ended.
  ASSERT_TRUE(planner.commit(list).ok());
  for (size_t clip : list) {
    planner.presented(clip);
    planner.ended(clip, seconds);
  }
}

// Everything commit and the host's reports may change.
struct Observed {
  std::string pose;
  std::vector<selection::ClipStats> stats;
  uint64_t tick;
  std::optional<size_t> last_presented;
  std::optional<size_t> last_committed;
  uint64_t pending_events;
  uint32_t loops_at_pose;
  uint32_t events_at_pose;
  double seconds_at_pose;
  size_t history;

  // Doubles compare with ==, so a snapshot whose seconds were NaN would not even equal itself.
  bool operator==(const Observed&) const = default;
};

// The generator state is left out, so two snapshots around a `plan` can be equal although it has
// advanced.
Observed observe(const Planner& p) {
  return {p.pose(),
          p.stats(),
          p.tick(),
          p.last_presented(),
          p.last_committed(),
          p.pending_events(),
          p.loops_at_pose(),
          p.events_at_pose(),
          p.seconds_at_pose(),
          p.cadence().history().size()};
}

// Ids l0, l1 and so on are unique, so above the limit it is the count alone that makes the catalog
// unusable.
std::vector<Clip> loops_at_a(size_t count) {
  std::vector<Clip> clips;
  for (size_t i = 0; i < count; ++i) clips.push_back(loop("l" + std::to_string(i), "A"));
  return clips;
}

// Rows with two faults pin the order of the checks: clips first, then the loop at the initial
// pose, then the route. A repeated id at B therefore gives InvalidCatalog although A has no loop,
// and a missing loop wins over a route.
TEST(Planner, CreateRefusesUnusableCatalogsInOrder) {
  const Clip la = loop("la", "A");
  // The two poses differ, so the rule for transitions holds and only the empty pose can refuse
  // this clip.
  Clip empty_start = transition("t", "", "A");
  const struct {
    const char* name;
    std::vector<Clip> clips;
    // An optional holding an empty list still counts as a route; only nullopt means none.
    std::optional<List> route;
    Error error;
  } cases[] = {
      {"no clips", {}, std::nullopt, Error::InvalidCatalog},
      {"4097 clips", loops_at_a(4097), std::nullopt, Error::InvalidCatalog},
      {"empty id", {la, loop("", "A")}, std::nullopt, Error::InvalidCatalog},
      {"repeated id", {la, transition("la", "A", "B")}, std::nullopt, Error::InvalidCatalog},
      {"kind idle",
       {la, Clip{"i", "A", "A", "idle", {}, 1, 0}},
       std::nullopt,
       Error::InvalidCatalog},
      {"loop between poses",
       {la, Clip{"l", "A", "B", "loop", {}, 1, 0}},
       std::nullopt,
       Error::InvalidCatalog},
      {"transition to itself",
       {la, transition("t", "A", "A")},
       std::nullopt,
       Error::InvalidCatalog},
      {"empty pose", {la, empty_start}, std::nullopt, Error::InvalidCatalog},
      {"only transitions", {transition("t", "A", "B")}, std::nullopt, Error::UnsafeDestination},
      {"no loop at the initial pose", {loop("lb", "B")}, std::nullopt, Error::UnsafeDestination},
      {"bad clip before missing loop",
       {loop("lb", "B"), loop("lb", "B")},
       std::nullopt,
       Error::InvalidCatalog},
      {"route given", {la}, List{0}, Error::InvalidCatalog},
      {"empty route given", {la}, List{}, Error::InvalidCatalog},
      {"missing loop before route", {transition("t", "A", "B")}, List{}, Error::UnsafeDestination},
  };
  for (const auto& c : cases) {
    auto planner = Planner::create(c.clips, "A", std::make_unique<FixedIntent>(false), c.route);
    ASSERT_FALSE(planner.ok()) << c.name;
    EXPECT_EQ(name(planner.error()), name(c.error)) << c.name;
  }
  // With the 4097 row above, this pins the limit from both sides.
  EXPECT_TRUE(create(loops_at_a(4096), "A").ok());
}

// A xorshift generator started at zero would stay at zero, so seed 0 cannot be used as it is. A
// seed such as 239553 becomes the state unchanged.
TEST(Planner, SeedsZeroAndOneGiveStateOne) {
  EXPECT_EQ(make({loop("la", "A")}).rng(), 1u);
  EXPECT_EQ(make({loop("la", "A")}).with_seed(0).rng(), 1u);
  EXPECT_EQ(make({loop("la", "A")}).with_seed(1).rng(), 1u);
  EXPECT_EQ(make({loop("la", "A")}).with_seed(239553).rng(), 239553u);
}

TEST(Planner, InvalidPolicyCountsAsNoneAndValidPolicyTrimsHistory) {
  // The fifth value is the cadence window. Five clips fit into a window of 8, so all five entries
  // are still there below.
  Planner planner = make({loop("la", "A")}).with_audio_policy(AudioPolicy{1, 1, 1, 8, 8, 1});
  for (int i = 0; i < 5; ++i) play(planner, {0});
  ASSERT_EQ(planner.cadence().history().size(), 5u);

  // The 0 in the last place makes the policy invalid, which removes the old policy but must not
  // touch the history.
  planner = std::move(planner).with_audio_policy(AudioPolicy{1, 1, 1, 8, 8, 0});
  EXPECT_FALSE(planner.audio_policy().has_value());
  EXPECT_EQ(planner.cadence().history().size(), 5u);
  // Without a policy nothing is recorded.
  play(planner, {0});
  EXPECT_EQ(planner.cadence().history().size(), 5u);

  // The window shrinks to 2, so the five entries are cut to two at once, without waiting for the
  // next clip to end.
  planner.update_audio_policy(AudioPolicy{1, 1, 1, 8, 2, 1});
  EXPECT_EQ(planner.audio_policy(), (AudioPolicy{1, 1, 1, 8, 2, 1}));
  EXPECT_EQ(planner.cadence().history().size(), 2u);
  planner.update_audio_policy(std::nullopt);
  EXPECT_FALSE(planner.audio_policy().has_value());
}

// Poses A and B linked both ways, a loop at each and a loop at an unlinked C.
std::vector<Clip> two_poses() {
  // Indices used by the cases: 0 is ab, 1 is lb, 2 is la, 3 is ba and 4 is lc.
  return {transition("ab", "A", "B"), loop("lb", "B"), loop("la", "A"), transition("ba", "B", "A"),
          loop("lc", "C")};
}

// The list is checked clip by clip, and the first fault met decides the error: in {0, 4, 5} the
// gap at 4 is reported before the bad index 5. A blocked clip is reported as Discontinuous even
// where the poses join up.
TEST(Planner, CommitRefusesBadListsAndChangesNothing) {
  const struct {
    const char* name;
    List list;
    bool block_loop;
    Error error;
  } cases[] = {
      {"empty", {}, false, Error::UnsafeDestination},
      {"transition alone", {0}, false, Error::UnsafeDestination},
      {"gap between clips", {0, 4}, false, Error::Discontinuous},
      {"starts elsewhere", {1}, false, Error::Discontinuous},
      {"blocked clip", {0, 1}, true, Error::Discontinuous},
      {"index at the clip count", {0, 5}, false, Error::InvalidCatalog},
      {"huge index", {std::numeric_limits<size_t>::max()}, false, Error::InvalidCatalog},
      {"gap before bad index", {0, 4, 5}, false, Error::Discontinuous},
  };
  for (const auto& c : cases) {
    Planner planner = make(two_poses());
    // One played clip gives the counters non-zero values, so a refused commit that reset them
    // would show up as well.
    play(planner, {2});
    if (c.block_loop) planner.block(1);
    const Observed before = observe(planner);
    auto result = planner.commit(c.list);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(name(result.error()), name(c.error)) << c.name;
    EXPECT_EQ(observe(planner), before) << c.name;
  }
}

// The pose moves at commit, before the host has shown anything, so a later plan can start from B
// while the transition is still waiting.
TEST(Planner, CommitMovesThePoseAndPresentationCounts) {
  Planner planner = make(two_poses());
  ASSERT_TRUE(planner.commit(List{0, 1}).ok());
  EXPECT_EQ(planner.pose(), "B");
  EXPECT_EQ(planner.last_committed(), 1u);
  // The values are plays, last presented tick and pending. Commit raises only the last; presenting
  // turns that pending count into a play and stamps the tick.
  EXPECT_EQ(planner.stats()[0], (selection::ClipStats{0, 0, 1}));
  EXPECT_EQ(planner.stats()[1], (selection::ClipStats{0, 0, 1}));

  planner.presented(0);
  EXPECT_EQ(planner.stats()[0], (selection::ClipStats{1, 1, 0}));
  EXPECT_EQ(planner.tick(), 1u);
  EXPECT_EQ(planner.last_presented(), 0u);
  // Presenting a clip that was never committed keeps pending at zero.
  planner.presented(2);
  // This is the second presentation overall, hence tick 2. The pending count is unsigned and would
  // wrap if it were lowered from zero.
  EXPECT_EQ(planner.stats()[2], (selection::ClipStats{1, 2, 0}));
}

TEST(Planner, PlanChangesOnlyTheGenerator) {
  Planner planner = make(two_poses(), "A", true).with_seed(99);
  const Observed before = observe(planner);
  // Travel can only go to B, because no transition leads to C although it has a loop.
  EXPECT_THAT(plan_of(planner), ElementsAre(0, 1));
  EXPECT_EQ(observe(planner), before);
  EXPECT_NE(planner.rng(), 99u);
}

// Pose A with one quiet loop Q (0) and one barking loop E (1); B leads to A.
std::vector<Clip> quiet_and_barking() {
  return {loop("q", "A"), barking_loop("e", "A"), transition("ba", "B", "A"), loop("lb", "B")};
}

TEST(Planner, WithoutPolicyBarkingLoopIsNeverPlannedBesideAQuietOne) {
  Planner planner = make(quiet_and_barking()).with_seed(5);
  // From the second round on, clip 0 has more plays than clip 1 and was the last one shown.
  // Selection by least load would switch to the barking loop if it were among the candidates.
  for (int i = 0; i < 50; ++i) {
    const List list = plan_of(planner);
    ASSERT_THAT(list, ElementsAre(0));
    play(planner, list);
  }
}

TEST(Planner, PacesSoundEventsByPoseCycleAndHistory) {
  // As used here, an event needs two quiet loops in the cycle (first value), four quiet loops
  // close the cycle (fourth) and the history holds three clips (fifth).
  const AudioPolicy policy{2, 1, 1, 4, 3, 1};
  Planner planner = make(quiet_and_barking(), "B").with_audio_policy(policy);
  const size_t q = 0, e = 1, ba = 2;

  // Arrive at A; the first quiet loop of the cycle ends.
  play(planner, {ba, q});
  EXPECT_EQ(planner.loops_at_pose(), 1u);
  EXPECT_THAT(plan_of(planner), ElementsAre(q));
  play(planner, {q});
  EXPECT_EQ(planner.loops_at_pose(), 2u);
  EXPECT_THAT(plan_of(planner), ElementsAre(e));

  // Commit without the host's reports keeps the event pending, and while it is pending the plan
  // returns to the quiet loop.
  ASSERT_TRUE(planner.commit(List{e}).ok());
  EXPECT_EQ(planner.pending_events(), 1u);
  EXPECT_THAT(plan_of(planner), ElementsAre(q));
  planner.presented(e);
  planner.ended(e, 1);
  EXPECT_EQ(planner.pending_events(), 0u);
  EXPECT_EQ(planner.events_at_pose(), 1u);
  // The cycle still has its two quiet loops, but it has now had its one event.
  EXPECT_THAT(plan_of(planner), ElementsAre(q));

  // The third and fourth quiet loops close the cycle.
  play(planner, {q});
  EXPECT_THAT(plan_of(planner), ElementsAre(q));
  play(planner, {q});
  // Two quiet loops before the event and two after it make four, so both counters start again from
  // zero.
  EXPECT_EQ(planner.loops_at_pose(), 0u);
  EXPECT_EQ(planner.events_at_pose(), 0u);
  EXPECT_THAT(plan_of(planner), ElementsAre(q));
  play(planner, {q});
  EXPECT_THAT(plan_of(planner), ElementsAre(q));
  play(planner, {q});
  // Four quiet loops have ended since e, which pushed it out of the window of three. Two of them
  // belong to the new cycle, so the event is due again.
  EXPECT_EQ(planner.cadence().count("e"), 0u);
  EXPECT_THAT(plan_of(planner), ElementsAre(e));
}

TEST(Planner, RecentEventsAndRepeatsHoldBackSoundEvents) {
  // Cooldown of 2 clips; each event loop at most once in a window of 4.
  const AudioPolicy policy{1, 2, 4, 8, 4, 1};
  std::vector<Clip> clips = {loop("q", "A"), barking_loop("e1", "A"), barking_loop("e2", "A")};
  Planner planner = make(clips).with_audio_policy(policy).with_seed(3);

  play(planner, {0});
  // One entry in the history is fewer than the cooldown asks.
  EXPECT_THAT(plan_of(planner), ElementsAre(0));
  play(planner, {0});
  // Both barking loops are allowed and equally unused, so the generator decides. The case keeps
  // whichever was picked instead of relying on the seed.
  const List first = plan_of(planner);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_NE(first[0], 0u);
  play(planner, first);
  play(planner, {0});
  EXPECT_THAT(plan_of(planner), ElementsAre(0));  // the event is one of the newest 2
  play(planner, {0});
  // Played so far: q, q, the event, q, q. The newest two are quiet, which satisfies the cooldown,
  // but the event is still within the window of 4 and may not repeat. With indices 1 and 2,
  // subtracting from 3 gives the other one.
  EXPECT_THAT(plan_of(planner), ElementsAre(3 - first[0]));  // the other one, not a repeat
}

TEST(Planner, PoseWithOnlySoundEventsIsPlannedFromThem) {
  std::vector<Clip> clips = {barking_loop("e", "A")};
  Planner without = make(clips);
  EXPECT_THAT(plan_of(without), ElementsAre(0));

  // Four quiet loops can never end at a pose that has none, and below an event is even pending,
  // yet the plan offers the loop rather than failing.
  Planner paced = make(clips).with_audio_policy(AudioPolicy{4, 4, 1, 4, 4, 1});
  play(paced, {0});
  ASSERT_TRUE(paced.commit(List{0}).ok());
  EXPECT_EQ(paced.pending_events(), 1u);
  EXPECT_THAT(plan_of(paced), ElementsAre(0));
}

TEST(Planner, BlockedLoopsLeaveOnlyTravel) {
  Planner staying = make(two_poses());
  staying.block(2);
  // The transition to B is still open, but a behaviour that wants to stay is refused rather than
  // sent travelling.
  auto refused = staying.plan();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), Error::UnsafeDestination);

  Planner travelling = make(two_poses(), "A", true);
  travelling.block(2);
  EXPECT_THAT(plan_of(travelling), ElementsAre(0, 1));
  // Blocking the way out leaves the pet without a safe continuation.
  travelling.reset_blocked({0, 2});
  EXPECT_FALSE(travelling.plan().ok());
  // The given set replaces the old one instead of adding to it, so an empty set lifts the block on
  // clip 2.
  staying.reset_blocked({});
  EXPECT_THAT(plan_of(staying), ElementsAre(2));
}

TEST(Planner, TravelAvoidsSoundEventLoopsWherePoseOffersQuietOnes) {
  // From H: pose Q has quiet q and barking e, pose X only barking x.
  const std::vector<Clip> clips = {loop("h", "H"),
                                   transition("hq", "H", "Q"),
                                   transition("qh", "Q", "H"),
                                   loop("q", "Q"),
                                   barking_loop("e", "Q"),
                                   transition("hx", "H", "X"),
                                   transition("xh", "X", "H"),
                                   barking_loop("x", "X")};
  Planner planner = make(clips, "H", true).with_seed(11);
  std::set<size_t> targets;
  // Nothing is committed, so the usage stays the same and only the generator varies the target.
  // Loop 4 must not appear because Q also has the quiet loop 3; loop 7 may, being all that X has.
  for (int i = 0; i < 200; ++i) targets.insert(plan_of(planner).back());
  EXPECT_EQ(targets, (std::set<size_t>{3, 7}));
}

TEST(Planner, TravelTakesTheShortestWay) {
  // A ring A→B→C→A with a chord A→C; loops at each pose.
  const std::vector<Clip> clips = {loop("la", "A"),
                                   transition("ab", "A", "B"),
                                   transition("bc", "B", "C"),
                                   transition("ca", "C", "A"),
                                   transition("ac", "A", "C"),
                                   loop("lb", "B"),
                                   loop("lc", "C")};
  Planner planner = make(clips, "A", true).with_seed(17);
  int from_a_to_c = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string from = planner.pose();
    const List list = plan_of(planner);
    // The generator picks the target, so this journey cannot be forced. The counter proves after
    // the walk that it occurred at least once.
    if (from == "A" && list.back() == 6) {
      ++from_a_to_c;
      EXPECT_THAT(list, ElementsAre(4, 6)) << "one hop by the chord";
    }
    if (from == "B") {
      // B has a single way out, to C, so going to A takes two hops and passes C without playing
      // its loop.
      EXPECT_THAT(list, ::testing::AnyOf(ElementsAre(2, 6), ElementsAre(2, 3, 0)));
    }
    play(planner, list);
  }
  EXPECT_GT(from_a_to_c, 0);
}

TEST(Planner, EndedAddsOnlyPositiveFiniteSecondsAndTransitionsReset) {
  const struct {
    double seconds;
    // The sums 1.5 and 3.75 are exact in binary, which lets the test compare doubles for equality.
    double expected;
  } cases[] = {{0, 1.5},
               {-1, 1.5},
               {std::numeric_limits<double>::infinity(), 1.5},
               {-std::numeric_limits<double>::infinity(), 1.5},
               {std::numeric_limits<double>::quiet_NaN(), 1.5},
               {2.25, 3.75}};
  for (const auto& c : cases) {
    Planner planner = make(two_poses());
    planner.ended(2, 1.5);
    planner.ended(2, c.seconds);
    EXPECT_EQ(planner.seconds_at_pose(), c.expected) << c.seconds;
  }

  int arrivals = 0;
  Planner planner = make(two_poses(), "A", false, &arrivals);
  planner.ended(2, 4);
  // The end of a transition clears the 4 seconds gathered so far and does not count its own 9.
  planner.ended(0, 9);
  EXPECT_EQ(planner.seconds_at_pose(), 0);
  EXPECT_EQ(arrivals, 1);
}

TEST(Planner, EndedItemTrustsTheCallersEventFlag) {
  Planner planner = make(quiet_and_barking()).with_audio_policy(AudioPolicy{1, 1, 1, 4, 4, 1});
  ASSERT_TRUE(planner.commit(List{1}).ok());
  ASSERT_EQ(planner.pending_events(), 1u);
  // The clip was an event when planned; its facts have no say at its end.
  planner.ended_item(1, true, 1);
  // A quiet clip flagged as an event counts as one. No event is pending any more, so that count
  // stays at 0 instead of wrapping.
  planner.ended_item(0, true, 1);
  EXPECT_EQ(planner.pending_events(), 0u);
  EXPECT_EQ(planner.events_at_pose(), 2u);
  EXPECT_EQ(planner.cadence().count("q"), 1u);
  planner.ended_item(1, false, 1);
  EXPECT_EQ(planner.loops_at_pose(), 1u);
  // The barking clip flagged as no event was counted as a quiet loop, so its event count did not
  // rise to 2.
  EXPECT_EQ(planner.cadence().count("e"), 1u);
}

TEST(Planner, IgnoresReportsAboutClipsOutsideTheCatalog) {
  Planner planner = make(quiet_and_barking()).with_audio_policy(AudioPolicy{1, 1, 1, 4, 4, 1});
  // With one event pending, a stray report that was not ignored would lower the count and show in
  // the snapshot.
  ASSERT_TRUE(planner.commit(List{1}).ok());
  const Observed before = observe(planner);
  for (size_t clip : {size_t{4}, size_t{5}, std::numeric_limits<size_t>::max()}) {
    planner.presented(clip);
    planner.ended(clip, 3);
    planner.ended_item(clip, true, 3);
  }
  EXPECT_EQ(observe(planner), before);
  // Blocking takes any index; it only ever matters to clips that exist.
  planner.block(99);
  EXPECT_THAT(plan_of(planner), ElementsAre(0));
}

TEST(Planner, ExtendKeepsThePrefixAndAddsDestinationsAtOnce) {
  const std::vector<Clip> clips = {loop("la", "A"), loop("lb", "B")};
  Planner planner = make(clips, "A", true).with_audio_policy(AudioPolicy{1, 1, 1, 4, 4, 1});
  play(planner, {0});
  // The behaviour wants to travel, but without transitions there is nowhere to go, so the plan
  // stays.
  EXPECT_THAT(plan_of(planner), ElementsAre(0));

  std::vector<Clip> renamed = clips;
  renamed[1].kind = "transition";
  std::vector<Clip> moved = clips;
  moved[0].end_pose = "B";
  // In turn: shorter than the present catalog, a changed kind, a changed end pose and more clips
  // than allowed.
  for (const auto& bad : {std::vector<Clip>{clips[0]}, renamed, moved, loops_at_a(4097)}) {
    const Observed before = observe(planner);
    auto refused = planner.extend(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Error::InvalidCatalog);
    EXPECT_EQ(planner.clips().size(), 2u);
    EXPECT_EQ(observe(planner), before);
  }

  std::vector<Clip> longer = clips;
  // Sound facts and weight are not part of what an existing clip must keep, so these changes are
  // accepted.
  longer[0].sound.event_kind = "howling";
  longer[0].base_weight = 9;
  longer.push_back(transition("an", "A", "N"));
  longer.push_back(transition("na", "N", "A"));
  longer.push_back(loop("ln", "N"));
  ASSERT_TRUE(planner.extend(longer).ok());
  EXPECT_EQ(planner.stats().size(), 5u);
  EXPECT_EQ(planner.stats()[0].plays, 1u);
  EXPECT_EQ(planner.cadence().history().size(), 1u);
  // The new pose N is a destination at once, by clip 2 to loop 4. B is still out of reach.
  EXPECT_THAT(plan_of(planner), ElementsAre(2, 4));
}

// ---- Random catalogs ----

std::vector<Clip> random_catalog(std::mt19937_64& random, size_t poses) {
  auto pose = [](size_t i) { return "P" + std::to_string(i); };
  std::vector<Clip> clips;
  for (size_t p = 0; p < poses; ++p) {
    // P0 gets one or two loops because it is the initial pose and `create` demands one there;
    // other poses may get none.
    const size_t loops = p == 0 ? 1 + random() % 2 : random() % 3;
    for (size_t l = 0; l < loops; ++l) {
      Clip clip =
          loop("l" + std::to_string(clips.size()), pose(p), static_cast<int32_t>(random() % 5) - 1);
      if (random() % 4 == 0) clip.sound.has_sound = true;
      clips.push_back(std::move(clip));
    }
  }
  const size_t edges = poses + random() % (2 * poses);
  for (size_t e = 0; e < edges; ++e) {
    const size_t from = random() % poses;
    // Adding 1 to poses - 1 can never come back to `from`, so no transition joins a pose to
    // itself. With 5 poses and `from` 3, the results are 4, 0, 1 and 2. At least two poses are
    // needed, or the remainder would divide by zero.
    const size_t to = (from + 1 + random() % (poses - 1)) % poses;
    clips.push_back(transition("t" + std::to_string(clips.size()), pose(from), pose(to)));
  }
  // Mixes loops and transitions, so that no index tells the kind of its clip. The ids were given
  // before and stay unique.
  std::shuffle(clips.begin(), clips.end(), random);
  return clips;
}

// Whether an unblocked loop can be reached from `start` over unblocked
// transitions, however many hops it takes.
bool loop_reachable(const Planner& planner, const std::string& start) {
  std::set<std::string> seen = {start};
  std::deque<std::string> queue = {start};
  while (!queue.empty()) {
    const std::string pose = queue.front();
    queue.pop_front();
    for (size_t i = 0; i < planner.clips().size(); ++i) {
      const Clip& clip = planner.clips()[i];
      if (planner.blocked().contains(i) || clip.start_pose != pose) continue;
      if (clip.is_loop()) return true;
      // insert reports true only for a pose not seen before, so cycles in the graph cannot keep
      // the search running.
      if (clip.is_transition() && seen.insert(clip.end_pose).second) queue.push_back(clip.end_pose);
    }
  }
  return false;
}

// `random` shapes the catalog and the policy, while `seed` feeds both the behaviour and the
// planner's generator.
Planner random_planner(std::mt19937_64& random, uint64_t seed) {
  std::vector<Clip> clips = random_catalog(random, 2 + random() % 10);
  auto idle = behavior::NaturalIdle::create(1, 4, seed);
  auto planner = Planner::create(clips, "P0", std::make_unique<behavior::NaturalIdle>(*idle));
  EXPECT_TRUE(planner.ok());
  std::optional<AudioPolicy> policy;
  if (random() % 2) policy = AudioPolicy{1, 1, 1, 3, 4, 2};
  return std::move(planner).value().with_seed(seed).with_audio_policy(policy);
}

TEST(PlannerProperty, EveryPlanCommitsAndNeverStrandsThePet) {
  std::mt19937_64 random(20240601);
  int journeys = 0;
  for (int graph = 0; graph < 300; ++graph) {
    Planner planner = random_planner(random, graph);
    for (int step = 0; step < 200; ++step) {
      // Blocks add up over the walk, about one every 40 steps, and may repeat an index.
      if (random() % 40 == 0) planner.block(random() % planner.clips().size());
      auto list = planner.plan();
      if (!list.ok()) {
        // Only blocking can take every loop away from the pet's pose.
        ASSERT_EQ(list.error(), Error::UnsafeDestination);
        ASSERT_FALSE(planner.blocked().empty());
        break;
      }
      std::string at = planner.pose();
      for (size_t clip : *list) {
        ASSERT_LT(clip, planner.clips().size());
        // Checked before every clip, so each pose passed on the way, and not just the last, must
        // still lead to an unblocked loop.
        ASSERT_TRUE(loop_reachable(planner, at)) << "graph " << graph << " pose " << at;
        at = planner.clips()[clip].end_pose;
      }
      ASSERT_TRUE(planner.clips()[list->back()].is_loop());
      if (list->size() > 1) ++journeys;
      auto committed = planner.commit(*list);
      ASSERT_TRUE(committed.ok()) << "graph " << graph << ": " << name(committed.error());
      for (size_t clip : *list) planner.presented(clip);
      for (size_t clip : *list) planner.ended(clip, 0.5 + static_cast<double>(clip % 3));
    }
  }
  // The walk must really travel for the property to say something.
  EXPECT_GT(journeys, 5000);
}

// The catalog always comes from generator seed 7, so two sessions differ by `seed` alone.
std::vector<List> run_session(uint64_t seed) {
  std::mt19937_64 random(7);
  Planner planner = random_planner(random, seed);
  // Replaces whatever policy was drawn, so that pacing takes part in every session.
  planner.update_audio_policy(AudioPolicy{1, 1, 1, 3, 4, 2});
  std::vector<List> plans;
  for (int step = 0; step < 10000; ++step) {
    auto list = planner.plan();
    EXPECT_TRUE(list.ok());
    if (!list.ok()) break;
    EXPECT_TRUE(planner.commit(*list).ok());
    for (size_t clip : *list) {
      planner.presented(clip);
      planner.ended(clip, 1.25);
    }
    plans.push_back(std::move(*list));
  }
  return plans;
}

TEST(PlannerProperty, SameSeedAndEventsGiveTheSameSequence) {
  const std::vector<List> first = run_session(239553);
  // A session that broke off early would still equal its own repeat, so the full length is checked
  // first.
  ASSERT_EQ(first.size(), 10000u);
  EXPECT_EQ(run_session(239553), first);
  EXPECT_NE(run_session(239554), first);
}

}  // namespace
}  // namespace companion_core::planner

#include "desktop-app/companion/planning/working_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop-app/companion/test_clips.h"

namespace desktop_app::companion::planning {
namespace {

using testing::barking;
using testing::loop;
using testing::transition;
using testing::two_poses;
using Ids = std::vector<std::string>;

companion_core::sound::Sound has_sound(std::optional<bool> value) { return {value, "", {}}; }

TEST(CompanionLoopRanking, StartsFromTheQuietestHeaviestSmallestId) {
  struct Case {
    const char* name;
    std::vector<Clip> loops;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"a bark loses to any quiet loop", {loop("x", "A", 100, barking()), loop("y", "B", 1)}, "y"},
      {"stated sound is an event",
       {loop("x", "A", 9, has_sound(true)), loop("y", "B", 1, has_sound(false))},
       "y"},
      {"a segment is an event",
       {loop("x", "A", 9, {std::nullopt, "", {{0.5, 1.0}}}), loop("y", "B", 1)},
       "y"},
      {"false and unstated sound rank alike",
       {loop("x", "A", 1, has_sound(false)), loop("y", "B", 2, has_sound(std::nullopt))},
       "y"},
      {"heavier first", {loop("x", "A", -3), loop("y", "B", 3)}, "y"},
      {"zero before minus one", {loop("x", "A", -1), loop("y", "B", 0)}, "y"},
      {"prefix first", {loop("clip2", "A"), loop("clip", "B")}, "clip"},
      {"bytes, not letters", {loop("a", "A"), loop("B", "B")}, "B"},
      {"bytes are unsigned", {loop("\xc3\xa9", "A"), loop("z", "B")}, "z"},
      {"transitions are never a start", {transition("t", "A", "B"), loop("y", "B", -5)}, "y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(working_set(c.loops, 1), Ids{c.start}) << c.name;
  }
}

TEST(CompanionLoopRanking, OrdersTheWorkedExample) {
  // Labels in start_pose: P (quiet, 5, "b"), Q (bark, 9, "a"), R (quiet, 5,
  // "a"), S (quiet, 7, "z").
  std::vector<Clip> loops = {loop("b", "P", 5), loop("a", "Q", 9, barking()), loop("a", "R", 5),
                             loop("z", "S", 7)};
  std::stable_sort(loops.begin(), loops.end(),
                   [](const Clip& a, const Clip& b) { return loop_ranking(a, b) < 0; });
  std::string order;
  for (const Clip& clip : loops) order += clip.start_pose;
  EXPECT_EQ(order, "SRPQ");
}

TEST(CompanionWorkingSet, EqualLoopsKeepCatalogOrderForTheStart) {
  // The same id at two poses: the earlier clip starts, which decides the
  // direction of the round trip that follows.
  const std::vector<Clip> b_first = {loop("same", "B"), loop("same", "A"),
                                     transition("ab", "A", "B"), transition("ba", "B", "A")};
  EXPECT_EQ(working_set(b_first, 12), (Ids{"same", "ba", "ab", "same"}));
  const std::vector<Clip> a_first = {b_first[1], b_first[0], b_first[2], b_first[3]};
  EXPECT_EQ(working_set(a_first, 12), (Ids{"same", "ab", "ba", "same"}));
}

TEST(CompanionWorkingSet, VisitsOtherPosesBeforeTheStartPose) {
  // Ranked L1 to L4 by weight; L1 (the start) and L3 rest at X.
  const std::vector<Clip> clips = {loop("L3", "X", 2),         loop("L4", "Z", 1),
                                   loop("L1", "X", 4),         loop("L2", "Y", 3),
                                   transition("xy", "X", "Y"), transition("yx", "Y", "X"),
                                   transition("xz", "X", "Z"), transition("zx", "Z", "X")};
  EXPECT_EQ(working_set(clips, 4096), (Ids{"L1", "xy", "yx", "L2", "xz", "zx", "L4", "L3"}));
}

TEST(CompanionWorkingSet, PlansTheTwoPoseExample) {
  EXPECT_EQ(working_set(two_poses(), 12), (Ids{"LA", "T1", "T2", "LB"}));
  // Held clips cost nothing: with everything held a budget of 1 plans it all.
  const Ids all = {"LA", "LB", "T1", "T2"};
  EXPECT_EQ(working_set_after(two_poses(), all, 1), (Ids{"LA", "T1", "T2", "LB"}));
}

TEST(CompanionWorkingSet, IsEmptyWithoutBudgetOrLoop) {
  EXPECT_EQ(working_set(two_poses(), 0), Ids{});
  EXPECT_EQ(working_set({}, 12), Ids{});
  const std::vector<Clip> no_loop = {transition("T1", "A", "B"), transition("T2", "B", "A")};
  EXPECT_EQ(working_set(no_loop, 12), Ids{});
  EXPECT_EQ(working_set(two_poses(), 1), Ids{"LA"});
}

TEST(CompanionWorkingSet, NeverPlansALoopWithoutARoundTrip) {
  const std::vector<Clip> clips = {loop("LA", "A", 5), loop("LC", "C", 1), loop("LD", "D", 1),
                                   transition("ca", "C", "A"), transition("ad", "A", "D")};
  EXPECT_EQ(working_set(clips, 4096), Ids{"LA"});
}

// Home loop at P0, a far loop at P10 reached by ten hops out (o1..o10) and
// ten back (b10..b1), and a near loop at P1.
std::vector<Clip> chain() {
  std::vector<Clip> clips = {loop("home", "P0", 9), loop("far", "P10", 5), loop("near", "P1", 1)};
  for (int i = 1; i <= 10; ++i) {
    const std::string from = "P" + std::to_string(i - 1), to = "P" + std::to_string(i);
    clips.push_back(transition("o" + std::to_string(i), from, to));
    clips.push_back(transition("b" + std::to_string(i), to, from));
  }
  return clips;
}

TEST(CompanionWorkingSet, TakesOneEarlyGroupBeyondTheBudget) {
  Ids far_trip = {"home"};
  for (int i = 1; i <= 10; ++i) far_trip.push_back("o" + std::to_string(i));
  for (int i = 10; i >= 1; --i) far_trip.push_back("b" + std::to_string(i));
  far_trip.push_back("far");
  // 21 new clips while only the start is counted: taken whole; then nothing
  // else fits the budget of 12.
  EXPECT_EQ(working_set(chain(), 12), far_trip);
  // Below a budget of 12 the early allowance does not apply.
  EXPECT_EQ(working_set(chain(), 11), (Ids{"home", "o1", "b1", "near"}));
}

TEST(CompanionWorkingSet, HeldTransitionsStillConnectOnceTheBudgetIsSpent) {
  std::vector<Clip> clips = two_poses();
  clips.push_back(transition("T3", "A", "B"));
  clips.push_back(transition("T4", "B", "A"));
  // The budget of 4 is spent by LA, T1, T2, LB; T3 would cost 1, T4 is held.
  EXPECT_EQ(working_set_after(clips, Ids{"T4"}, 4), (Ids{"LA", "T1", "T2", "LB", "T4"}));
}

}  // namespace
}  // namespace desktop_app::companion::planning

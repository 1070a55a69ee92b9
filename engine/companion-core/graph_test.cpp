/*
 * Runs the graph queries on small hand-made clip lists and compares the clip indices they return.
 * The expected numbers are positions in each test's own list, so inserting or reordering clips
 * changes them. Besides plain routes the cases cover ties, blocked clips, the depth limit, one-way
 * poses and unknown poses.
 */
#include "companion-core/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion-core/test_clips.h"

namespace companion_core::graph {
namespace {

using companion_core::testing::loop;
using companion_core::testing::transition;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const Blocked kNone;

TEST(Graph, LoopsAndUnknownKindsAreNoEdges) {
  std::vector<Clip> clips = {loop("la", "A"), loop("lb", "B")};
  // The kind must match exactly: neither the capitalised "Transition" nor "jump" makes an edge, so
  // A and B stay unconnected.
  clips.push_back(Clip{"t1", "A", "B", "Transition", {}, 1, 0});
  clips.push_back(Clip{"t2", "A", "B", "jump", {}, 1, 0});
  const Graph graph(clips);
  EXPECT_TRUE(graph.outgoing("A").empty());
  EXPECT_TRUE(graph.incoming("B").empty());
  EXPECT_THAT(graph.destinations(clips, "A", kNone), IsEmpty());
  EXPECT_THAT(graph.destinations(clips, "B", kNone), IsEmpty());
  EXPECT_THAT(graph.round_trips(clips, "A", kNone), ElementsAre(Pair("A", IsEmpty())));
}

TEST(Graph, ParallelTransitionsTieToListOrderAndHonourTheBlockedSet) {
  const std::vector<Clip> clips = {loop("la", "A"),
                                   loop("lb", "B"),
                                   transition("ba", "B", "A"),
                                   transition("ab1", "A", "B"),
                                   loop("lc", "C"),
                                   transition("cb", "C", "B"),
                                   transition("bc", "B", "C"),
                                   transition("ab2", "A", "B")};
  const Graph graph(clips);
  EXPECT_THAT(graph.outgoing("A"), ElementsAre(3, 7));
  EXPECT_THAT(graph.incoming("B"), ElementsAre(3, 5, 7));
  EXPECT_EQ(graph.tree(clips, "A", kNone, Direction::Forward).at("B"), (TreeEntry{3, 1}));
  const Distances to_b = graph.distances_to(clips, "B", kNone);
  EXPECT_THAT(graph.next_edges(clips, "A", to_b, kNone), ElementsAre(3, 7));

  // `to_b` was computed with nothing blocked. next_edges applies the blocked set itself, so clip 3
  // disappears and its parallel, clip 7, remains.
  const Blocked blocked = {3};
  EXPECT_THAT(graph.next_edges(clips, "A", to_b, blocked), ElementsAre(7));
  EXPECT_EQ(graph.tree(clips, "A", blocked, Direction::Forward).at("B"), (TreeEntry{7, 1}));
}

TEST(Graph, TreeTiesGoToThePoseQueuedFirst) {
  // A→B and A→C both lead on to D; B is queued first, so D is reached from B.
  const std::vector<Clip> clips = {transition("ac", "A", "C"), transition("ab", "A", "B"),
                                   transition("cd", "C", "D"), transition("bd", "B", "D")};
  const Graph graph(clips);
  const Tree forward = graph.tree(clips, "A", kNone, Direction::Forward);
  // "ac" stands before "ab" in the list, so C is queued before B and D is reached by clip 2, "cd",
  // at depth 2.
  EXPECT_EQ(forward.at("D"), (TreeEntry{2, 2}));
  EXPECT_FALSE(forward.contains("A"));
  const Tree reverse = graph.tree(clips, "D", kNone, Direction::Reverse);
  EXPECT_EQ(reverse.at("C"), (TreeEntry{2, 1}));
  // Backward from D, C is queued before B as well, so A is found through clip 0, which ends at C.
  EXPECT_EQ(reverse.at("A"), (TreeEntry{0, 2}));
}

TEST(Graph, SearchesStopAtSixteenHops) {
  std::vector<Clip> clips;
  // These are clips 0 to 16, a chain from P0 to P17. The way home is clip 17, and the loops at P17
  // and P16 are clips 18 and 19.
  for (int i = 0; i < 17; ++i) {
    clips.push_back(
        transition("t" + std::to_string(i), "P" + std::to_string(i), "P" + std::to_string(i + 1)));
  }
  clips.push_back(transition("home", "P17", "P0"));
  clips.push_back(loop("l17", "P17"));
  clips.push_back(loop("l16", "P16"));
  const Graph graph(clips);
  const Tree forward = graph.tree(clips, "P0", kNone, Direction::Forward);
  EXPECT_EQ(forward.at("P16").depth, 16u);
  EXPECT_FALSE(forward.contains("P17"));
  // The way back from P17 is one hop, but P17 is 17 hops out.
  EXPECT_THAT(graph.destinations(clips, "P0", kNone), ElementsAre(19));
  // Starting one pose later brings P17 to exactly 16 hops. Its way back through P0 takes 2 hops
  // and that from P16 takes 3, so both loops qualify, in list order.
  EXPECT_THAT(graph.destinations(clips, "P1", kNone), ElementsAre(18, 19));
}

TEST(Graph, OneWayPosesAreNeitherDestinationsNorRoundTrips) {
  // B can be reached from A, but no transition leaves B, so the reverse search from A finds
  // nothing.
  const std::vector<Clip> clips = {loop("la", "A"), loop("lb", "B"), transition("ab", "A", "B")};
  const Graph graph(clips);
  EXPECT_THAT(graph.destinations(clips, "A", kNone), IsEmpty());
  EXPECT_THAT(graph.round_trips(clips, "A", kNone), ElementsAre(Pair("A", IsEmpty())));
}

TEST(Graph, RoundTripGoesOutAlongTheForwardTreeAndBackAlongTheReverseTree) {
  const std::vector<Clip> clips = {loop("la", "A"), transition("ab", "A", "B"), loop("lb", "B"),
                                   transition("ba", "B", "A")};
  const Graph graph(clips);
  // Clip 2 is the loop at B; the loop at A is left out because A is where the search starts.
  EXPECT_THAT(graph.destinations(clips, "A", kNone), ElementsAre(2));
  EXPECT_THAT(graph.round_trips(clips, "A", kNone),
              UnorderedElementsAre(Pair("A", IsEmpty()), Pair("B", ElementsAre(1, 3))));

  // A longer cycle A→B→C→A: C is two hops out and one hop back.
  const std::vector<Clip> cycle = {transition("ab", "A", "B"), transition("bc", "B", "C"),
                                   transition("ca", "C", "A")};
  const Graph ring(cycle);
  EXPECT_THAT(ring.round_trips(cycle, "A", kNone),
              UnorderedElementsAre(Pair("A", IsEmpty()), Pair("B", ElementsAre(0, 1, 2)),
                                   Pair("C", ElementsAre(0, 1, 2))));
  // Without "ca" nothing leads back to A, so B and C lose their routes even though both can still
  // be reached.
  EXPECT_THAT(ring.round_trips(cycle, "A", Blocked{2}), ElementsAre(Pair("A", IsEmpty())));
}

TEST(Graph, DistancesAndNextEdges) {
  const std::vector<Clip> clips = {transition("ab", "A", "B"), transition("bc", "B", "C"),
                                   transition("ac", "A", "C"), transition("cd", "C", "D")};
  const Graph graph(clips);
  const Distances to_c = graph.distances_to(clips, "C", kNone);
  // A takes the direct clip "ac" and is 1 hop away, not 2 by way of B. D is absent because no
  // transition leaves it.
  EXPECT_THAT(to_c, UnorderedElementsAre(Pair("C", 0), Pair("B", 1), Pair("A", 1)));
  // "ab" ends at B, which is as far from C as A is, so it brings the pet no closer and only "ac"
  // is returned.
  EXPECT_THAT(graph.next_edges(clips, "A", to_c, kNone), ElementsAre(2));
  EXPECT_THAT(graph.next_edges(clips, "C", to_c, kNone), IsEmpty());
  EXPECT_THAT(graph.next_edges(clips, "D", to_c, kNone), IsEmpty());
  EXPECT_THAT(graph.next_edges(clips, "A", Distances{}, kNone), IsEmpty());

  // A pose that no clip names still maps to 0 as its own target.
  EXPECT_THAT(graph.distances_to(clips, "lonely", kNone), ElementsAre(Pair("lonely", 0)));
}

}  // namespace
}  // namespace companion_core::graph

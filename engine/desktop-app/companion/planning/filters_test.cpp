/*
 * Checks the clip and id filters on small hand-made lists, mostly as tables of cases whose name or
 * ids are printed on failure. The cases centre on the edges: empty lists, repeated ids, letter
 * case and the byte limits of Clip::validate, which is reached through page_clip.
 */
#include "desktop-app/companion/planning/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop-app/companion/test_clips.h"

namespace desktop_app::companion::planning {
namespace {

using testing::loop;
using testing::transition;
using Ids = std::vector<std::string>;

TEST(CompanionFilters, CompletenessNeedsEveryIdReady) {
  struct Case {
    Ids ids, ready;
    bool complete;
  };
  // An empty `ids` is complete whatever is ready, order and extra ready ids do not matter, and "A"
  // does not stand in for "a".
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{}, {"a"}, true},
      {{"a"}, {}, false},
      {{"a", "b"}, {"b", "a", "c"}, true},
      {{"a", "b"}, {"a"}, false},
      {{"a"}, {"A"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete(c.ids, c.ready), c.complete) << ::testing::PrintToString(c.ids);
  }
}

// Also covers catalog_clip, the single-id lookup. With no clips, one id is already stray, yet an
// empty id list never is.
TEST(CompanionFilters, StrayIdNamesNoClip) {
  const std::vector<Clip> clips = {loop("p", "A"), loop("q", "B")};
  EXPECT_FALSE(stray_id(Ids{"p"}, clips));
  EXPECT_TRUE(stray_id(Ids{"p", "r"}, clips));
  EXPECT_FALSE(stray_id(Ids{}, clips));
  EXPECT_TRUE(stray_id(Ids{"p"}, {}));
  EXPECT_TRUE(catalog_clip(clips, "q"));
  EXPECT_FALSE(catalog_clip(clips, "Q"));
  EXPECT_FALSE(catalog_clip({}, "q"));
}

TEST(CompanionFilters, PageClipRefusesInvalidOrRepeatedIds) {
  const std::vector<Clip> held = {loop("a", "A")};
  struct Case {
    const char* name;
    std::vector<Clip> page;
    bool refused;
  };
  // The id alone decides a repeat: "a" is refused at pose B although the held clip rests at A. The
  // other refused pages each break one rule of Clip::validate.
  const std::vector<Case> cases = {
      {"new valid clips", {loop("b", "B"), transition("t", "A", "B")}, false},
      {"an id held already", {loop("a", "B")}, true},
      {"an id twice in the page", {loop("b", "B"), transition("b", "A", "B")}, true},
      {"a loop between two poses", {Clip{"b", "A", "B", "loop", 0, 0, {}}}, true},
      {"a transition in place", {Clip{"b", "A", "A", "transition", 0, 0, {}}}, true},
      {"another kind", {Clip{"b", "A", "A", "idle", 0, 0, {}}}, true},
      {"an empty id", {loop("", "A")}, true},
      {"a 257-byte id", {loop(std::string(257, 'v'), "A")}, true},
      {"a 513-byte pose", {loop("b", std::string(513, 'p'))}, true},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, because page_clip adds the ids it accepts and they would otherwise
    // leak into the next case.
    IdSet seen = {held[0].video_id};
    EXPECT_EQ(page_clip(c.page, seen), c.refused) << c.name;
  }
  // The largest sizes allowed, 256 and 512 bytes, pass; together with the 257 and 513 byte cases
  // above this pins both limits exactly.
  EXPECT_TRUE(loop(std::string(256, 'v'), std::string(512, 'p')).validate());
}

TEST(CompanionFilters, KeepReachableKeepsRepeatsInOrder) {
  Ids planned = {"a", "b", "a", "c"};
  keep_reachable(planned, Ids{"c", "a"});
  EXPECT_EQ(planned, (Ids{"a", "a", "c"}));
  // Works on the result of the first call, so three ids go in and an empty `reachable` removes
  // them all.
  keep_reachable(planned, Ids{});
  EXPECT_EQ(planned, Ids{});
}

TEST(CompanionFilters, WithoutFailedDropsEveryClipOfAFailedId) {
  const std::vector<Clip> clips = {loop("a", "A"), loop("b", "B"), transition("a", "A", "B"),
                                   transition("c", "B", "A")};
  EXPECT_EQ(without_failed(clips, Ids{}), clips);
  // Clips 0 and 2 share the id "a" though one is a loop and the other a transition, so both go and
  // clips 1 and 3 remain in order.
  EXPECT_EQ(without_failed(clips, Ids{"a"}), (std::vector<Clip>{clips[1], clips[3]}));
}

}  // namespace
}  // namespace desktop_app::companion::planning

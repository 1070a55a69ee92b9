/*
 * Checks how the reducer's state is read and what the snapshot's lookups answer. Tests build a
 * valid state from the sample pet and replace single keys in it, so a changed result or error
 * comes from that key alone. Decoding errors are compared as full text, which also fixes the path
 * they name.
 */
#include "engine-bridge/desktop_snapshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include "build_paths.h"

namespace engine_bridge {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using Phase = DesktopSnapshot::CompanionSlot::Phase;

// Two pets made here differ only in id and name, so tests can tell them apart by name even when
// they share an id.
Json pet(int64_t id, const std::string& name) {
  std::ifstream file(std::string(KELBO_TESTDATA) + "/testdata/pet.json");
  std::stringstream text;
  text << file.rdbuf();
  Json value = platform::json::parse(text.str());
  value["character_id"] = id;
  value["name"] = name;
  return value;
}

// A reducer state with the keys the application does not read.
Json state() {
  // A braced list becomes an object when each element is a pair led by a string, and otherwise an
  // array, so {6, 5, 6} is an array. The empty roster is spelled Json::array() to make its type
  // explicit.
  return Json{{"account_id", 7},
              {"available", {{"test", 2, "blue"}}},
              {"can_play_selected", true},
              {"client_session_key", "k"},
              {"companions", Json::array()},
              {"generation", 3},
              {"pets", {pet(5, "Pip"), pet(6, "Rex")}},
              {"playable_ids", {6, 5, 6}},
              {"remote_content", false},
              {"selected_id", 6},
              {"sync", {{"loaded", true}}}};
}

DesktopSnapshot decodedSnapshot(const Json& value) {
  return platform::json::decode<DesktopSnapshot>(value);
}

// Slots are numbered from 1 in the order given, so {"preparing", "stopping"} yields ids 1 and 2.
// No phases give an empty array.
Json companionSlots(std::initializer_list<const char*> phases) {
  Json companions = Json::array();
  int64_t id = 1;
  for (const char* phase : phases) companions.push_back({{"character_id", id++}, {"phase", phase}});
  return companions;
}

TEST(DesktopSnapshot, DecodesTheStateItReadsAndIgnoresTheRest) {
  const DesktopSnapshot snapshot = decodedSnapshot(state());
  EXPECT_EQ(snapshot.generation, 3u);
  EXPECT_EQ(snapshot.account_id, 7);
  ASSERT_EQ(snapshot.pets.size(), 2u);
  // The state lists 6, 5, 6; the repeat is gone after decoding.
  EXPECT_EQ(snapshot.playable_ids, (std::set<int64_t>{5, 6}));
  EXPECT_TRUE(snapshot.can_play_selected);
  ASSERT_TRUE(snapshot.selected().has_value());
  // The selected id 6 belongs to the second pet, so the choice goes by id and not by place in the
  // list.
  EXPECT_EQ(snapshot.selected()->name, "Rex");
}

TEST(DesktopSnapshot, SelectsTheFirstPetWithTheSelectedIdIfAny) {
  struct Case {
    const char* name;
    Json selected;  // discarded: the key is left out
    Json pets;
    std::optional<std::string> expected;
  };
  // In the last case both pets have id 5, and "Pip" wins because it stands first.
  const Case cases[] = {
      // Json::array: a braced list of one value is that value to some
      // compilers and an array of it to others.
      {"no key", Json(Json::value_t::discarded), Json::array({pet(5, "Pip")}), std::nullopt},
      {"null", nullptr, Json::array({pet(5, "Pip")}), std::nullopt},
      {"unknown id", 8, Json::array({pet(5, "Pip")}), std::nullopt},
      {"shared id", 5, Json::array({pet(5, "Pip"), pet(5, "Twin")}), "Pip"},
  };
  for (const Case& c : cases) {
    Json value = state();
    value["pets"] = c.pets;
    if (c.selected.is_discarded()) {
      value.erase("selected_id");
    } else {
      value["selected_id"] = c.selected;
    }
    const std::optional<DesktopPet> selected = decodedSnapshot(value).selected();
    // Two empty optionals compare equal, so the cases without a selected pet need no branch of
    // their own.
    EXPECT_EQ(selected ? std::optional(selected->name) : std::nullopt, c.expected) << c.name;
  }
}

TEST(DesktopSnapshot, ReachesCapacityWithMoreThanTwoSlotsWhateverTheirPhases) {
  struct Case {
    Json companions;
    bool reached;
  };
  // The limit lies between two and three slots. Three stopping slots still count, and a roster of
  // four decodes too, since reading it sets no upper bound.
  const Case cases[] = {
      {companionSlots({}), false},
      {companionSlots({"active", "failed"}), false},
      {companionSlots({"stopping", "stopping", "stopping"}), true},
      {companionSlots({"preparing", "active", "failed", "stopping"}), true},
  };
  for (const Case& c : cases) {
    Json value = state();
    value["companions"] = c.companions;
    EXPECT_EQ(decodedSnapshot(value).capacityReached(), c.reached) << c.companions.dump();
  }
  Json value = state();
  value["companions"] = companionSlots({"preparing", "stopping"});
  // The slots keep the order of the JSON array, and each phase name maps to its own enumerator.
  EXPECT_EQ(decodedSnapshot(value).companions, (std::vector<DesktopSnapshot::CompanionSlot>{
                                                   {1, Phase::preparing}, {2, Phase::stopping}}));
}

TEST(DesktopSnapshot, FailsWholeOnAnUnknownPhaseOrAnyMalformedPet) {
  struct Case {
    const char* pointer;
    Json value;
    const char* error;
  };
  // Phase names are case-sensitive. In the playable ids -2 passes and the text "3" at index 2 is
  // the fault, while generation is unsigned and so refuses -1.
  const Case cases[] = {
      {"/companions", companionSlots({"active", "paused"}),
       "Unknown value \"paused\" for \"companions[1].phase\""},
      {"/companions", companionSlots({"Active"}),
       "Unknown value \"Active\" for \"companions[0].phase\""},
      {"/pets/1/can_select", nullptr, "Missing value for key \"pets[1].can_select\""},
      {"/playable_ids", {1, -2, "3"}, "Expected an integer for \"playable_ids[2]\""},
      {"/generation", -1, "Number out of range for \"generation\""},
      {"/account_id", nullptr, "Missing value for key \"account_id\""},
  };
  for (const Case& c : cases) {
    Json value = state();
    // Replaces one value in a valid state; "/pets/1/can_select" reaches into the second pet and
    // leaves the first intact.
    value[Json::json_pointer(c.pointer)] = c.value;
    try {
      decodedSnapshot(value);
      // Records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << c.pointer << " decoded";
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace engine_bridge

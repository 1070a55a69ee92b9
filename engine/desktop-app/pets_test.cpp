// The play rule, the adoption filter and the stop rule.
#include "desktop-app/pets.h"

#include <gtest/gtest.h>

namespace desktop_app::pets {
namespace {

// The defaults give a pet that passes every condition when production/1/a is listed, so a case
// needs to spell out only what it changes.
Pet pet(int64_t id, std::string environment = "production", int64_t figure = 1,
        std::string key = "a") {
  Pet p;
  p.character_id = id;
  p.adoption_status = 1;
  p.can_select = true;
  p.identity = {std::move(environment), figure, std::move(key)};
  return p;
}

// Works on its own copy and leaves the identity alone, so a failure comes from the two changed
// flags.
Pet with(Pet p, bool can_select, int32_t adoption_status) {
  p.can_select = can_select;
  p.adoption_status = adoption_status;
  return p;
}

TEST(PlayRule, TellsEligibleAndPlayablePets) {
  // The beta entry shows that listing is enough without a known environment. The entry with an
  // empty key shows that such an identity is refused even when an equal one is listed.
  const std::vector<ContentIdentity> available = {
      {"production", 1, "a"}, {"beta", 2, "b"}, {"test", 3, ""}};
  struct Case {
    const char* what;
    Pet pet;
    bool eligible;
    bool playable;
  };
  // The two flags are the expected eligible and playable answers. Rows exist where just one holds,
  // so neither test can stand in for the other.
  const Case cases[] = {
      {"listed", pet(1), true, true},
      {"listed in an unknown environment", pet(1, "beta", 2, "b"), false, true},
      {"unlisted", pet(1, "test", 9, "z"), true, false},
      {"environment differing in case", pet(1, "Production", 1, "a"), false, false},
      {"empty appearance listed empty", pet(1, "test", 3, ""), true, false},
      {"figure 0", pet(1, "production", 0, "a"), false, false},
      {"negative figure", pet(1, "production", -1, "a"), false, false},
      {"not selectable", with(pet(1), false, 1), false, false},
      {"not adopted", with(pet(1), true, 2), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.pet.eligible(), c.eligible);
    EXPECT_EQ(c.pet.playable(available), c.playable);
    // With remote content off the answer must equal playable; with it on, either test is enough.
    EXPECT_EQ(c.pet.can_play(available, false), c.playable);
    EXPECT_EQ(c.pet.can_play(available, true), c.playable || c.eligible);
    // With nothing listed, even the first row's pet is not playable.
    EXPECT_FALSE(c.pet.playable({}));
  }
}

TEST(AdoptionFilter, KeepsAdoptedPetsInOrder) {
  // Pet 3 stays although it cannot be selected, since only the status counts; pets 2 and 4 go for
  // statuses 2 and 0.
  std::vector<Pet> pets = {with(pet(1), true, 1), with(pet(2), true, 2), with(pet(3), false, 1),
                           with(pet(4), true, 0)};
  keep_adopted(pets);
  ASSERT_EQ(pets.size(), 2u);
  EXPECT_EQ(pets[0].character_id, 1);
  EXPECT_EQ(pets[1].character_id, 3);
  std::vector<Pet> none;
  keep_adopted(none);
  EXPECT_TRUE(none.empty());
}

TEST(StopRule, NamesTheCompanionsWhosePetLostItsPlace) {
  // The two identities differ only in appearance key. A pet can thus change from one listed
  // identity to another, which leaves the identity comparison as the only reason to stop.
  const std::vector<ContentIdentity> available = {{"production", 1, "a"}, {"production", 1, "b"}};
  struct Case {
    const char* what;
    std::vector<Pet> previous;
    std::vector<Pet> next;
    bool remote_content;
    bool stops;
  };
  // Several rows come in pairs that differ only in the remote content flag, to show where it
  // changes the outcome.
  const Case cases[] = {
      {"unchanged and listed", {pet(5)}, {pet(5)}, false, false},
      {"gone from the new list", {pet(5)}, {pet(6)}, false, true},
      {"missing from the previous list", {pet(6)}, {pet(5)}, false, true},
      {"appearance changed to another listed one",
       {pet(5)},
       {pet(5, "production", 1, "b")},
       false,
       true},
      {"the same change with remote content",
       {pet(5)},
       {pet(5, "production", 1, "b")},
       true,
       false},
      {"no longer selectable", {pet(5)}, {with(pet(5), false, 1)}, true, true},
      {"figure 0", {pet(5, "production", 0)}, {pet(5, "production", 0)}, true, true},
      {"unlisted, remote content, known environment",
       {pet(5, "test", 9, "z")},
       {pet(5, "test", 9, "z")},
       true,
       false},
      {"unlisted, remote content, other environment",
       {pet(5, "beta", 9, "z")},
       {pet(5, "beta", 9, "z")},
       true,
       true},
      {"unlisted without remote content",
       {pet(5, "test", 9, "z")},
       {pet(5, "test", 9, "z")},
       false,
       true},
      {"empty appearance with remote content",
       {pet(5, "test", 9, "")},
       {pet(5, "test", 9, "")},
       true,
       false},
      {"empty appearance without remote content",
       {pet(5, "production", 1, "")},
       {pet(5, "production", 1, "")},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One id in the roster makes the answer either {5} or empty.
    const int64_t roster[] = {5};
    auto stopping = companions_to_stop(roster, c.previous, c.next, available, c.remote_content);
    EXPECT_EQ(stopping, c.stops ? std::vector<int64_t>{5} : std::vector<int64_t>{});
  }
}

TEST(StopRule, ListsInRosterOrderWhateverThePetOrder) {
  const int64_t roster[] = {3, 1, 2};
  std::vector<Pet> previous = {pet(1), pet(2), pet(3)};
  // The new list is empty, so all three must stop even with remote content on. The previous list
  // runs 1, 2, 3, which shows that the order comes from the roster.
  auto stopping = companions_to_stop(roster, previous, {}, {}, true);
  EXPECT_EQ(stopping, (std::vector<int64_t>{3, 1, 2}));
}

}  // namespace
}  // namespace desktop_app::pets

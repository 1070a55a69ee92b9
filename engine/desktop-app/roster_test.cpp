// The roster's invariants and the phase changes of its operations.
#include "desktop-app/roster.h"

#include <gtest/gtest.h>

namespace desktop_app::roster {
namespace {

// Wraps the entries without checking them, which lets the cases below build invalid rosters.
Roster of(std::vector<Companion> entries) { return Roster(std::move(entries)); }

TEST(Roster, ValidatesAtMostThreeDistinctPositiveIds) {
  struct Case {
    std::vector<Companion> entries;
    bool valid;
  };
  // Covers the empty list, the full three, one too many, a repeated id and both sides of the lower
  // bound. The repeated id differs in phase, which shows that phases do not excuse it.
  const Case cases[] = {
      {{}, true},
      {{{1, Phase::Active}, {2, Phase::Stopping}, {3, Phase::Failed}}, true},
      {{{1, Phase::Active}, {2, Phase::Stopping}, {3, Phase::Failed}, {4, Phase::Preparing}},
       false},
      {{{5, Phase::Active}, {5, Phase::Stopping}}, false},
      {{{0, Phase::Active}}, false},
      {{{-1, Phase::Active}}, false},
  };
  for (const Case& c : cases) {
    auto result = of(c.entries).validate();
    // Prints the number of entries on a failure, which helps to tell the rows apart.
    EXPECT_EQ(result.ok(), c.valid) << c.entries.size();
    if (!result.ok()) {
      EXPECT_EQ(result.error(), Error::InvalidRoster);
    }
  }
}

TEST(Roster, MovesEachPhaseAsItsOperationAllows) {
  struct Case {
    const char* operation;
    Phase before;
    std::optional<Phase> after;  // none: the entry is gone
    bool answer;                 // for the operations that answer
  };
  // "prepared" and "unprepared" stand for complete with true and with false. Rows whose phase
  // stays the same show that the operation ignores an entry in that phase.
  const Case cases[] = {
      {"retry", Phase::Active, Phase::Preparing, true},
      {"retry", Phase::Failed, Phase::Preparing, true},
      {"retry", Phase::Preparing, Phase::Preparing, false},
      {"retry", Phase::Stopping, Phase::Stopping, false},
      {"prepared", Phase::Preparing, Phase::Active, false},
      {"unprepared", Phase::Preparing, Phase::Failed, false},
      {"prepared", Phase::Active, Phase::Active, false},
      {"unprepared", Phase::Failed, Phase::Failed, false},
      {"prepared", Phase::Stopping, Phase::Stopping, false},
      {"stop", Phase::Preparing, Phase::Stopping, true},
      {"stop", Phase::Active, Phase::Stopping, true},
      {"stop", Phase::Failed, Phase::Stopping, true},
      {"stop", Phase::Stopping, Phase::Stopping, false},
      {"released", Phase::Stopping, std::nullopt, false},
      {"released", Phase::Active, Phase::Active, false},
      {"released", Phase::Preparing, Phase::Preparing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " from " + std::string(name(c.before)));
    // The entry under test sits between two neighbours in other phases, so a change that hits the
    // wrong pet or disturbs the order shows up as well.
    Roster roster = of({{1, Phase::Active}, {2, c.before}, {3, Phase::Stopping}});
    std::string_view operation = c.operation;
    // complete and released return nothing, so the answer stays false and their rows expect false.
    bool answer = false;
    if (operation == "retry") answer = roster.retry(2);
    if (operation == "prepared") roster.complete(2, true);
    if (operation == "unprepared") roster.complete(2, false);
    if (operation == "stop") answer = roster.stop(2);
    if (operation == "released") roster.released(2);
    EXPECT_EQ(answer, c.answer);
    std::vector<Companion> expected = {{1, Phase::Active}, {3, Phase::Stopping}};
    // Puts the changed entry back between its neighbours. For "released" from stopping there is
    // none, and the roster must be just pets 1 and 3.
    if (c.after) expected.insert(expected.begin() + 1, {2, *c.after});
    EXPECT_EQ(roster.entries(), expected);
  }
}

TEST(Roster, StopsOnceAndReleasesOnlyAfterStopping) {
  Roster roster = of({{7, Phase::Active}});
  EXPECT_TRUE(roster.active(7));
  // A release before the stop must leave the active entry in place; the same call after the stop
  // empties the roster.
  roster.released(7);
  EXPECT_EQ(roster.entries().size(), 1u);
  EXPECT_TRUE(roster.stop(7));
  // The second stop answers false, which is what keeps the reducer from reporting the same pet
  // twice.
  EXPECT_FALSE(roster.stop(7));
  EXPECT_FALSE(roster.active(7));
  roster.released(7);
  EXPECT_TRUE(roster.empty());
}

TEST(Roster, ReadsPhasesByTheirExactText) {
  // The last text is the object form, a single phase name as key with null as its value.
  for (std::string_view text :
       {R"("preparing")", R"("active")", R"("failed")", R"("stopping")", R"({"active":null})"})
    EXPECT_TRUE(read_phase(support::json::parse(text).value()).ok()) << text;
  // Refused are a different letter case, an unknown name, an object whose value is not null or
  // that has two keys, and values that are neither text nor object. The number 0 fails although it
  // would be a valid index.
  for (std::string_view text : {R"("Active")", R"("idle")", R"({"active":{}})", R"({"active":1})",
                                R"({"active":null,"failed":null})", "0", "null"})
    EXPECT_FALSE(read_phase(support::json::parse(text).value()).ok()) << text;
}

}  // namespace
}  // namespace desktop_app::roster

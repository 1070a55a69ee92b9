/*
 * Checks that the phase list matches the enum's numbering and that resolve ranks its flags in a
 * fixed order.
 */
#include "companions/companion_phase.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace companions {
namespace {

TEST(CompanionPhase, AllPhasesListsEachPhaseInDeclarationOrder) {
  // Enumerators count from 0, so a phase left out or swapped in the array puts a value at the
  // wrong index.
  for (std::size_t i = 0; i < kAllCompanionPhases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kAllCompanionPhases[i]), i);
  }
  EXPECT_EQ(kAllCompanionPhases.back(), CompanionPhase::failed);
}

TEST(CompanionPhase, ResolveAnswersTheFirstFlagThatHolds) {
  // The rows clear the flags from the left, while lower ones stay set to show that they are
  // outranked; the paused and resting rows come with and without a first frame.
  const struct Case {
    bool failed, hidden, userPaused, systemPaused, presented;
    CompanionPhase expected;
  } cases[] = {
      {true, true, true, true, true, CompanionPhase::failed},
      {false, true, true, true, true, CompanionPhase::hidden},
      {false, false, true, true, true, CompanionPhase::paused},
      {false, false, true, false, false, CompanionPhase::paused},
      {false, false, false, true, true, CompanionPhase::resting},
      {false, false, false, true, false, CompanionPhase::resting},
      {false, false, false, false, true, CompanionPhase::playing},
      {false, false, false, false, false, CompanionPhase::preparing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.failed, c.hidden, c.userPaused, c.systemPaused, c.presented), c.expected)
        << c.failed << c.hidden << c.userPaused << c.systemPaused << c.presented;
  }
}

}  // namespace
}  // namespace companions

#include "companions/companion_phase.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>

namespace companions {
namespace {

using design::CopyKey;

TEST(CompanionPhase, EachPhaseInOrderNamesItsOwnKey) {
  const std::array<std::pair<CompanionPhase, CopyKey>, 8> table{{
      {CompanionPhase::idle, CopyKey::idle},
      {CompanionPhase::preparing, CopyKey::preparing},
      {CompanionPhase::recovering, CopyKey::companionRecovering},
      {CompanionPhase::playing, CopyKey::playing},
      {CompanionPhase::paused, CopyKey::paused},
      {CompanionPhase::hidden, CopyKey::hidden},
      {CompanionPhase::resting, CopyKey::resting},
      {CompanionPhase::failed, CopyKey::companionUnavailable},
  }};
  std::set<CopyKey> keys;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto [phase, key] = table[i];
    EXPECT_EQ(kAllCompanionPhases[i], phase);
    EXPECT_EQ(static_cast<std::size_t>(phase), i);
    EXPECT_EQ(titleKey(phase), key) << design::rawValue(key);
    keys.insert(titleKey(phase));
  }
  EXPECT_EQ(keys.size(), table.size());
}

TEST(CompanionPhase, ResolveAnswersTheFirstFlagThatHolds) {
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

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

}  // namespace
}  // namespace companions

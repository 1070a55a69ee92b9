/*
 * Pins the hero side around its limits and the corner radii as exact numbers, so a changed token
 * fails here.
 */
#include "design/layout_tokens.h"

#include <gtest/gtest.h>

#include <limits>

namespace design {
namespace {

TEST(LayoutTokens, HeroSizeSubtractsTheChromeThenClampsFloorFirst) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // 640 lies between the limits (640 - 400 = 240) and 660 is where 260 is first reached. The
  // infinities go through the clamp, NaN through its own branch.
  const std::pair<qreal, qreal> rows[] = {
      {500, 180}, {640, 240},  {660, 260}, {900, 260},
      {0, 180},   {-inf, 180}, {inf, 260}, {std::numeric_limits<double>::quiet_NaN(), 180},
  };
  for (const auto& [height, size] : rows) {
    EXPECT_EQ(KelboLoginLayout::heroSize(height), size) << height;
  }
  EXPECT_EQ(qreal(KelboLoginLayout::heroSize), 260);
  EXPECT_EQ(KelboLoginLayout::heroSize + 0, 260);
}

TEST(LayoutTokens, RadiiDifferBetweenCardsPortraitsProvidersAndSidebarIcons) {
  EXPECT_EQ(KelboLayout::cardRadius, 16);
  EXPECT_EQ(KelboLayout::petPortraitRadius, 12);
  EXPECT_EQ(KelboLayout::providerRadius, 12);
  EXPECT_EQ(KelboNavigationMetrics::iconRadius, 10);
}

}  // namespace
}  // namespace design

/*
 * Holds the tokens that need code: two fonts, built on first call and then shared by reference,
 * and the clamped hero side.
 */
#include "design/layout_tokens.h"

#include <algorithm>
#include <cmath>

#include "design/typography.h"

namespace design {

const QFont& KelboLoginLayout::guideTitle() {
  static const QFont font = systemFont(22, QFont::Bold);
  return font;
}

qreal KelboLoginLayout::HeroSize::operator()(qreal availableHeight) const {
  constexpr qreal floor = 180;
  // std::max and std::min would pass a NaN through.
  if (std::isnan(availableHeight)) return floor;
  // A height of 640 gives 240; 500 gives 100, raised to 180.
  return std::min(std::max(availableHeight - 400, floor), qreal(*this));
}

const QFont& KelboStoreBadge::title() {
  static const QFont font = systemFont(17, QFont::DemiBold);
  return font;
}

}  // namespace design

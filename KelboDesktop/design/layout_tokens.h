// Layout tokens: spacing and sizes in points (one point is one device-
// independent pixel) of the main window, the sign-in window, the store
// badges and the sidebar items, and the two emphases of action buttons.
// Constants; the fonts among them are built once (see typography.h).
#pragma once

#include <QFont>
#include <QtGlobal>

#include <cmath>

namespace design {

namespace KelboLayout {
inline constexpr qreal smallGap = 4;
inline constexpr qreal textGap = 8;
inline constexpr qreal controlGap = 12;
inline constexpr qreal elementGap = 16;
inline constexpr qreal sectionGap = 24;
inline constexpr qreal cardInset = 24;
inline constexpr qreal pageInset = 28;
inline constexpr qreal contentWidth = 660;
inline constexpr qreal cardRadius = 16;
inline constexpr qreal petCardWidth = 228;
inline constexpr qreal petPortraitHeight = 168;
inline constexpr qreal petPortraitRadius = 12;
inline constexpr qreal providerHeight = 44;
inline constexpr qreal providerRadius = 12;
inline constexpr qreal providerIconSize = 20;
inline constexpr qreal actionLabelHeight = 20;
inline constexpr qreal statusHeight = 20;
}  // namespace KelboLayout

// The control gap in the whole pixels a widget's geometry takes.
inline constexpr int kControlGapPixels = static_cast<int>(KelboLayout::controlGap);

// A computed length rounded to the whole pixels a widget's geometry takes.
inline int points(qreal value) { return static_cast<int>(std::lround(value)); }

namespace KelboLoginLayout {
inline constexpr qreal contentWidth = 480;
inline constexpr qreal buttonWidth = 304;
// The largest side of the hero animation, 260; heroSize(availableHeight)
// is the side for the height available: the height less 400, at least 180,
// at most 260; 180 for a height that is not a number.
inline constexpr struct HeroSize {
  constexpr operator qreal() const { return 260; }  // NOLINT: the token is a length
  qreal operator()(qreal availableHeight) const;
} heroSize;
inline constexpr qreal titleGap = 24;
inline constexpr qreal heroGap = 28;
inline constexpr qreal actionGap = 32;
inline constexpr qreal pageInset = 32;
inline constexpr qreal footerGap = 32;
inline constexpr qreal feedbackHeight = 64;
inline constexpr qreal guideWidth = 400;
// System 22, bold.
const QFont& guideTitle();
}  // namespace KelboLoginLayout

namespace KelboStoreBadge {
inline constexpr qreal height = 52;
// System 17, semibold.
const QFont& title();
}  // namespace KelboStoreBadge

namespace KelboNavigationMetrics {
inline constexpr qreal iconSize = 32;
inline constexpr qreal symbolSize = 17;
inline constexpr qreal iconRadius = 10;
}  // namespace KelboNavigationMetrics

enum class KelboActionEmphasis { primary, secondary };

}  // namespace design

/*
 * Computes window frames and origins by plain arithmetic with y growing upwards, so minY is the
 * bottom edge. A new window takes a slot from a fixed grid, scored against the occupied frames. A
 * stored position goes through captureFractions, restoreFractions and restoreOrigin, and
 * clampedOrigin can then limit the result.
 */
#include "presentation/window_position_rules.h"
#include "presentation/limited.h"

#include <algorithm>
#include <cmath>

namespace presentation {
namespace {

constexpr Size kPetWindowSize{300, 300};
constexpr double kPetWindowInset = 40;
constexpr double kSlotMargin = 24;
constexpr double kSlotSpacing = 20;
constexpr double kOccupiedGrowth = 12;
// Rows times columns must stay 15, the fixed size of the array that windowSlots fills.
constexpr int kSlotRows = 3;
constexpr int kSlotColumns = 5;
constexpr Point kDefaultFractions{0.85, 0.06};

// The check for finite values comes first: infinity takes the fallback instead of the limit 1, and
// a NaN would not be caught by the clamp.
double restoredFraction(double value, double fallback) {
  return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : fallback;
}

}  // namespace

Rect firstPetWindowFrame(const std::optional<Rect>& visible) {
  const Rect v = visible.value_or(Rect{0, 0, 1200, 800});
  return {v.maxX() - kPetWindowSize.width - kPetWindowInset, v.minY() + kPetWindowInset,
          kPetWindowSize.width, kPetWindowSize.height};
}

std::array<Rect, 15> windowSlots(const Rect& visible, Size size) {
  std::array<Rect, 15> slotRects;
  for (int row = 0; row < kSlotRows; ++row) {
    for (int column = 0; column < kSlotColumns; ++column) {
      const double x =
          visible.maxX() - kSlotMargin - size.width - column * (size.width + kSlotSpacing);
      const double y = visible.minY() + kSlotMargin + row * (size.height + kSlotSpacing);
      slotRects[row * kSlotColumns + column] =
          Rect{limited(x, visible.minX(), visible.maxX() - size.width),
               limited(y, visible.minY(), visible.maxY() - size.height), size.width, size.height};
    }
  }
  return slotRects;
}

Rect freeSlot(const Rect& visible, Size size, const std::vector<Rect>& occupied) {
  const std::array<Rect, 15> slotRects = windowSlots(visible, size);
  std::optional<Rect> best;
  double bestScore = 0;
  for (const Rect& slot : slotRects) {
    double score = 0;
    for (const Rect& frame : occupied) {
      // Overlaps add up per frame, so two frames on the same spot count twice against the slot.
      score += slot.intersectionArea(frame.insetBy(-kOccupiedGrowth, -kOccupiedGrowth));
    }
    if (score == 0) return slot;
    // The strict comparison keeps the earlier slot on a tie.
    if (!best || score < bestScore) {
      best = slot;
      bestScore = score;
    }
  }
  // Reached only when no slot scored zero; the first slot has then set best, so it holds a value.
  return *best;
}

pet_settings::WindowPlacement captureFractions(const std::string& display, const Rect& visible,
                                               Point windowOrigin, Point anchor) {
  // The anchor's position is stored, not the window's corner, so the anchor returns to the same
  // spot even if it lies elsewhere in the window at restore.
  return {display, (anchor.x + windowOrigin.x - visible.minX()) / visible.width,
          (anchor.y + windowOrigin.y - visible.minY()) / visible.height};
}

Point restoreFractions(const std::optional<pet_settings::WindowPlacement>& placement) {
  if (!placement) return kDefaultFractions;
  return {restoredFraction(placement->x, kDefaultFractions.x),
          restoredFraction(placement->y, kDefaultFractions.y)};
}

Point restoreOrigin(const Rect& visible, Point fractions, Point anchor) {
  return {visible.minX() + fractions.x * visible.width - anchor.x,
          visible.minY() + fractions.y * visible.height - anchor.y};
}

Point clampedOrigin(const Rect& visible, Point origin, Size size) {
  return {limited(origin.x, visible.minX(), visible.maxX() - size.width),
          limited(origin.y, visible.minY(), visible.maxY() - size.height)};
}

}  // namespace presentation

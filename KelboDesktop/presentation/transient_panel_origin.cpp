#include "presentation/transient_panel_origin.h"
#include "presentation/limited.h"

#include <algorithm>

namespace presentation {
namespace {

constexpr double kGap = 12;
constexpr double kMargin = 12;

}  // namespace

Point transientPanelOrigin(Size size, const Rect& anchor, const Rect& visible) {
  const bool fitsAbove = visible.maxY() >= anchor.maxY() + kGap + size.height;
  const double y = fitsAbove ? anchor.maxY() + kGap : anchor.minY() - kGap - size.height;
  const double x = anchor.midX() - size.width / 2;
  return {limited(x, visible.minX() + kMargin, visible.maxX() - size.width - kMargin),
          limited(y, visible.minY() + kMargin, visible.maxY() - size.height - kMargin)};
}

Rect screenlessPanelFrame(const Rect& anchor) { return anchor.insetBy(-300, -200); }

}  // namespace presentation

/*
 * Derives the controls' text colours, materials and sizes from the palette, the colour scheme or a
 * ControlSize, keeping no state.
 */
#include "design/controls/system_colors.h"

#include "design/brand.h"

namespace design {

QColor withOpacity(QColor color, qreal opacity) {
  // Scales the alpha instead of replacing it: a colour at 0.5 given 0.5 ends at 0.25.
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

QColor primaryColor(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor secondaryColor(const QPalette& palette) { return withOpacity(primaryColor(palette), 0.5); }
QColor tertiaryColor(const QPalette& palette) { return withOpacity(primaryColor(palette), 0.26); }

QColor systemGreen(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor thinMaterial(const QPalette& palette) { return Brand::canvas(palette); }
QColor ultraThinMaterial(const QPalette& palette) { return thinMaterial(palette); }

qreal controlHeight(ControlSize size) {
  switch (size) {
    case ControlSize::mini:
      return 16;
    case ControlSize::small:
      return 20;
    case ControlSize::regular:
      return 24;
    case ControlSize::large:
      return 30;
  }
  // Reached only by a value outside the enumerators; it gets the regular height.
  return 24;
}

qreal busyIndicatorSide(ControlSize size) {
  switch (size) {
    case ControlSize::mini:
      return 10;
    case ControlSize::small:
      return 16;
    case ControlSize::regular:
      return 20;
    case ControlSize::large:
      return 28;
  }
  // Here such a value gets the small side, 16, not the regular 20.
  return 16;
}

}  // namespace design

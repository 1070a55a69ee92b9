// The system colours and sizes the controls paint with, mapped onto the
// palette: primary, secondary and tertiary are the palette's text colour at
// opacity 1, 0.5 and 0.26; the thin materials are the canvas at 0.7 and the
// ultra-thin one at 0.55 (nothing can blur what lies behind a window here).
// Plain functions; any thread.
#pragma once

#include <QColor>
#include <QPalette>

#include "design/ui_environment.h"

namespace design {

QColor withOpacity(QColor color, qreal opacity);

QColor primaryColor(const QPalette& palette);
QColor secondaryColor(const QPalette& palette);
QColor tertiaryColor(const QPalette& palette);
// (52, 199, 89) in light, (48, 209, 88) in dark.
QColor systemGreen(ColorScheme scheme);
QColor thinMaterial(const QPalette& palette);
QColor ultraThinMaterial(const QPalette& palette);

// The sizes of the controls we draw: their heights are 16, 20, 24 and 30
// points, and a busy indicator is 10 points wide at mini and 16 at small.
enum class ControlSize { mini, small, regular, large };
qreal controlHeight(ControlSize size);
qreal busyIndicatorSide(ControlSize size);

}  // namespace design

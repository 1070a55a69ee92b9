// The system colours and sizes the controls paint with, mapped onto the
// palette: primary, secondary and tertiary are the palette's text colour at
// opacity 1, 0.5 and 0.26. The materials stand for a blur of what lies
// behind, which nothing here draws (X11 has no blur behind a window):
// see-through without it, the text behind would read through them and
// fight what stands on them, so the thin and ultra-thin materials are the
// canvas, opaque.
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

// The tray icon's image. The brand's figure is a template, drawn elsewhere
// in the colour of where it is shown; no tray on X11 recolours an icon, so
// the figure is drawn here in the colour the tray asks its icons in where
// it asks, else as a light figure with a dark outline, which reads on a
// dark panel and on a light one alike.
//
// Pure functions of the figure; icon() only on the GUI thread (it makes
// pixmaps).
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

#include "design/brand_image.h"

namespace design {

// The figure drawn into a transparent square of `side` pixels, in `ink`,
// or light with a dark outline without one.
QImage trayIconImage(const BrandImage& figure, int side, std::optional<QColor> ink);

// The figure at the sizes trays show icons at (16 to 48 pixels).
QIcon trayIcon(const BrandImage& figure, std::optional<QColor> ink);

}  // namespace design

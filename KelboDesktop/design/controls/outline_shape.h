// A window of ours that draws its own translucent outline (a card with
// rounded corners, its shadow around it) needs a compositing manager to
// blend it over the desktop: where none runs, X11 shows its transparent
// pixels black. Such a window is then cut to its outline (its bounding
// shape, which Qt's xcb platform sets from the widget's mask), a pixel
// counting as in when its centre lies inside; with a compositing manager
// it keeps its whole rectangle and looks as it always did. The cut follows
// the window's size and a compositing manager starting or stopping, at
// once. Told it is about to be hidden or closed
// (platform::x11::beforeHidingEvent), it is cut to nothing until it is
// shown again. GUI thread only.
#pragma once

#include <QPainterPath>
#include <QRectF>

#include <functional>

class QWidget;

namespace design {

// The outline of a window whose rectangle (in its own coordinates) is
// `window`.
using WindowOutline = std::function<QPainterPath(const QRectF& window)>;

// Keeps the top-level `window` cut to `outline` while no compositing
// manager runs, for as long as the window lives.
void keepShapedToOutline(QWidget& window, WindowOutline outline);

}  // namespace design

// The interface's symbols: monochrome SVG icons of our own, compiled into the
// program and named as the views ask for them ("chevron.right", "house.fill").
// A symbol is drawn in one colour, scaled to fit its box. An unknown name
// draws nothing, and is logged once per name.
//
// Thread-safe: drawing only reads the compiled SVGs.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QStringList>

#include <string_view>

class QPainter;

namespace design {

// Every symbol name, sorted.
const QStringList& symbolNames();
bool hasSymbol(std::string_view name);

// Draws `name` in `color`, scaled to fit `box` and centred in it.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color);

// `name` in `color` on a transparent square of `pixelSize` device pixels;
// a transparent image for an unknown name.
QImage symbolImage(std::string_view name, int pixelSize, const QColor& color);

}  // namespace design

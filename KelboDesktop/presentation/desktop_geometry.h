// Points, sizes and rectangles in the desktop's own frame: origin at the
// primary screen's bottom-left corner, y growing upwards, in points. The
// placement rules of pet windows and panels are written in this frame; the
// window layer converts to and from Qt's top-left frame at its edge. Plain
// values; any thread.
#pragma once

#include <algorithm>

namespace presentation {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Rect() = default;
  Rect(double x, double y, double width, double height)
      : x(x), y(y), width(width), height(height) {}
  Rect(Point origin, Size size)
      : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }

  // Grown by dx left and right and dy below and above (shrunk when negative).
  Rect insetBy(double dx, double dy) const {
    return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
  }
  // The area both rectangles cover; 0 when they only touch or are apart.
  double intersectionArea(const Rect& other) const {
    const double w = std::min(maxX(), other.maxX()) - std::max(minX(), other.minX());
    const double h = std::min(maxY(), other.maxY()) - std::max(minY(), other.minY());
    return w > 0 && h > 0 ? w * h : 0;
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace presentation

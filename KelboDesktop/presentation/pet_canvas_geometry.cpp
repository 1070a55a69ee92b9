/*
 * Keeps the crop and the source anchor in canvas pixels and scales them to the requested size.
 * configure sets these unscaled values and ends in resize, which derives the anchor from them
 * afresh, so repeated resizing does not accumulate rounding.
 */
#include "presentation/pet_canvas_geometry.h"

#include <algorithm>
#include <cstdint>

namespace presentation {
namespace {

constexpr double kCropGrowth = 0.02;

// The union of the content bounds turned to a bottom-left origin, in whole
// canvas pixels.
Rect contentUnion(const std::vector<const engine_bridge::PackedManifest*>& manifests,
                  int64_t canvas) {
  int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool empty = true;
  for (const engine_bridge::PackedManifest* manifest : manifests) {
    const engine_bridge::PackedManifest::Rect& b = manifest->contentBounds;
    // Manifest bounds count y downwards from the top: on a canvas of 960, y 200 and height 400
    // give a bottom of 360.
    const int64_t bottom = canvas - b.y - b.height;
    minX = empty ? b.x : std::min(minX, b.x);
    minY = empty ? bottom : std::min(minY, bottom);
    maxX = empty ? b.x + b.width : std::max(maxX, b.x + b.width);
    maxY = empty ? bottom + b.height : std::max(maxY, bottom + b.height);
    empty = false;
  }
  return {static_cast<double>(minX), static_cast<double>(minY), static_cast<double>(maxX - minX),
          static_cast<double>(maxY - minY)};
}

}  // namespace

Size PetCanvasGeometry::configure(
    const std::vector<const engine_bridge::PackedManifest*>& manifests, double size) {
  if (manifests.empty()) return {size, size};
  const engine_bridge::PackedManifest& first = *manifests.front();
  canvas_ = static_cast<double>(first.canvas.width);
  logicalSize_ = size;
  const double growth = kCropGrowth * canvas_;
  // A negative inset grows the rectangle, by 19.2 on each side for a canvas of 960, so the crop
  // may reach beyond the canvas.
  crop_ = contentUnion(manifests, first.canvas.width).insetBy(-growth, -growth);
  sourceAnchor_ = {first.anchor.x * canvas_, (1 - first.anchor.y) * canvas_};
  return resize(size);
}

Size PetCanvasGeometry::resize(double size) {
  logicalSize_ = size;
  const double scale = size / canvas_;
  canvasAnchor_ = {scale * (sourceAnchor_.x - crop_.minX()),
                   scale * (sourceAnchor_.y - crop_.minY())};
  return {scale * crop_.width, scale * crop_.height};
}

Rect PetCanvasGeometry::canvasFrame() const {
  // Shifting by the crop's origin puts its bottom-left corner at the view's (0, 0).
  return {-(crop_.minX() * logicalSize_) / canvas_, -(crop_.minY() * logicalSize_) / canvas_,
          logicalSize_, logicalSize_};
}

}  // namespace presentation

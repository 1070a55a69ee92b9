// How a clip's square canvas maps onto a pet window that is only as large
// as the pet's visible pixels: the canvas side, the crop (the union of the
// clips' content bounds, grown by 2% of the canvas), the anchor where the
// pet stands, and from them the window's content size, the anchor in the
// view and the frame of the whole canvas in the view. Canvas and view
// coordinates have their origin at the bottom left. A plain value owned by
// the pet view; any thread.
#pragma once

#include <vector>

#include "engine-bridge/packed_manifest.h"
#include "presentation/desktop_geometry.h"

namespace presentation {

class PetCanvasGeometry {
 public:
  // Sets the canvas and anchor from the first manifest, the crop from all of
  // them and the logical size; returns resize's result. Without manifests
  // nothing changes and the result is (size, size).
  Size configure(const std::vector<const engine_bridge::PackedManifest*>& manifests, double size);
  // Sets the logical size; returns the window content size for it.
  Size resize(double size);

  double logicalSize() const { return logicalSize_; }
  // The pet's anchor in view coordinates (points from the bottom-left corner).
  Point canvasAnchor() const { return canvasAnchor_; }
  // The whole canvas as a logicalSize square in view coordinates; the view
  // shows only its crop.
  Rect canvasFrame() const;
  Rect crop() const { return crop_; }

 private:
  double logicalSize_ = 300;
  Rect crop_{0, 0, 960, 960};
  double canvas_ = 960;
  Point sourceAnchor_{480, 0};
  Point canvasAnchor_{150, 0};
};

}  // namespace presentation

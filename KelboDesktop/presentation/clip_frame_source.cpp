/*
 * Turns a manifest's rectangles into shares of the encoded frame's size.
 */
#include "presentation/clip_frame_source.h"

namespace presentation {

ClipFrameSource::Regions ClipFrameSource::Regions::of(
    const engine_bridge::PackedManifest& manifest) {
  const float width = static_cast<float>(manifest.encoded.width);
  const float height = static_cast<float>(manifest.encoded.height);
  // x and width are divided by the frame's width, y and height by its height: x = 480 in a frame
  // 1920 wide gives 0.25.
  const auto normalise = [&](const engine_bridge::PackedManifest::Rect& rect, float(&out)[4]) {
    out[0] = static_cast<float>(rect.x) / width;
    out[1] = static_cast<float>(rect.y) / height;
    out[2] = static_cast<float>(rect.width) / width;
    out[3] = static_cast<float>(rect.height) / height;
  };
  Regions regions;
  normalise(manifest.regions.rgb, regions.rgb);
  normalise(manifest.regions.alpha, regions.alpha);
  return regions;
}

}  // namespace presentation

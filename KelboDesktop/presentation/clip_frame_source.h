// The frame source of one prepared clip, as the renderers pull it: the
// player item's video output, the clip's sequence, where the colour and
// alpha pictures lie in each encoded frame (normalised, as the shader takes
// them) and the clip's resource lease, which the source keeps alive.
// Immutable after construction; GUI thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine-bridge/packed_manifest.h"
#include "engine-bridge/resource_lease.h"
#include "platform/media/player_item_video_output.h"

namespace presentation {

class ClipFrameSource {
 public:
  // The shader's constant block, 48 bytes: two rectangles (x, y, width,
  // height) and half a texel, in 32-bit floats, padded to 16-byte rows.
  struct Regions {
    float rgb[4] = {0, 0, 0, 0};
    float alpha[4] = {0, 0, 0, 0};
    float halfTexel[2] = {0, 0};
    float padding[2] = {0, 0};

    // From the manifest's regions over its encoded size.
    static Regions of(const engine_bridge::PackedManifest& manifest);
    bool operator==(const Regions&) const = default;
  };
  static_assert(sizeof(Regions) == 48);

  ClipFrameSource(std::shared_ptr<platform::media::PlayerItemVideoOutput> output,
                  const engine_bridge::PackedManifest& manifest, uint64_t sequence,
                  std::shared_ptr<engine_bridge::ResourceLease> lease)
      : lease_(std::move(lease)),
        output_(std::move(output)),
        sequence_(sequence),
        regions_(Regions::of(manifest)) {}

  const std::shared_ptr<engine_bridge::ResourceLease>& lease() const { return lease_; }
  platform::media::PlayerItemVideoOutput& output() const { return *output_; }
  uint64_t sequence() const { return sequence_; }
  const Regions& regions() const { return regions_; }

 private:
  std::shared_ptr<engine_bridge::ResourceLease> lease_;
  std::shared_ptr<platform::media::PlayerItemVideoOutput> output_;
  uint64_t sequence_;
  Regions regions_;
};

}  // namespace presentation

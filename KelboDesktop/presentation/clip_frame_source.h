// The frame source of one prepared clip, as the renderers pull it: the
// player item's video output, the clip's sequence, where the colour and
// alpha pictures lie in each encoded frame (normalised) and the clip's
// resource lease, which the source keeps alive. Immutable after
// construction; GUI thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine-bridge/packed_manifest.h"
#include "engine-bridge/resource_lease.h"
#include "platform/media/player_item_video_output.h"

namespace presentation {

class ClipFrameSource {
 public:
  // The colour and alpha rectangles (x, y, width, height) as shares of the
  // encoded frame's width and height.
  struct Regions {
    float rgb[4] = {0, 0, 0, 0};
    float alpha[4] = {0, 0, 0, 0};

    // From the manifest's regions over its encoded size.
    static Regions of(const engine_bridge::PackedManifest& manifest);
    bool operator==(const Regions&) const = default;
  };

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

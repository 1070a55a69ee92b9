// The last frame a pet's renderer took from its source, shared by the
// desktop renderer and the dock tile renderer so that either can show the
// other's last frame as a still. Replacing or clearing the frame lets go of
// its pixels and its hold on the clip's resource lease. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine-bridge/resource_lease.h"
#include "platform/media/video_frame.h"
#include "presentation/clip_frame_source.h"

namespace presentation {

class LastFrameCache {
 public:
  struct Frame {
    platform::media::VideoFramePtr buffer;
    ClipFrameSource::Regions regions;
    uint64_t sequence = 0;
    std::shared_ptr<engine_bridge::ResourceLease> lease;
  };

  std::optional<Frame> frame;
};

}  // namespace presentation

// What one frame on the GPU keeps alive until its fence signals: the
// decoded pixels, the texture pair (the renderer's permit) they were
// uploaded into and the clip's resource lease. The completion clears
// `resource` first, so the engine resource goes as soon as nothing else
// holds it, and then gives the permit back. GUI thread only.
#pragma once

#include <memory>

#include "engine-bridge/resource_lease.h"
#include "platform/media/video_frame.h"

namespace presentation {

struct GPUFrameLease {
  std::shared_ptr<engine_bridge::ResourceLease> resource;
  platform::media::VideoFramePtr buffer;
  // Index of the texture pair the frame's planes were uploaded into.
  int planes = 0;
};

}  // namespace presentation

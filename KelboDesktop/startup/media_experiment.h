// The way a pet's renderer draws its frames. This build has one way:
// packed-alpha frames drawn transparently over the desktop.
#pragma once

namespace startup {

enum class MediaExperiment { transparent };

}  // namespace startup

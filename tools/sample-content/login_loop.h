// The sign-in page's hero clip: the sample character idling on white, as a
// seamless silent H.264 loop (its loop returns to the rest shape on its
// last frame), and the clip's first frame as the poster. Output is
// bit-exact for the same library build.
//
// Files written into the folder:
// - LoginLoop.mp4: H.264 in MP4, 480x480, no sound;
// - LoginLoopPoster.jpg: JPEG, 480x480, the first frame.
#pragma once

#include <filesystem>

#include "media.h"

namespace sample_content {

inline constexpr int kLoginLoopSide = 480;

Result<void> write_login_loop(const std::filesystem::path& folder);

}  // namespace sample_content

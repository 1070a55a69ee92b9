// The pictures and movies of the local service's works: drawn here and
// encoded over FFmpeg, so that the works views show real files of every
// kind the service names. Output is bit-exact for the same library build.
//
// Files written into the folder:
// - still.png: PNG, 640x480;
// - large.jpg: JPEG, 4000x3000 (a 12-megapixel photo);
// - cover.jpg: JPEG, 720x720;
// - animated.gif: animated GIF, 240x240, 12 frames;
// - movie-720p.mp4: H.264 and AAC in MP4, 1280x720, 2 s;
// - clip.mp4: H.264 and AAC in MP4, 480x480, 1.5 s.
#pragma once

#include <filesystem>
#include <string>

#include "media.h"

namespace sample_content {

Result<void> write_works_media(const std::filesystem::path& folder);

}  // namespace sample_content

// A failure of the media layer: a file that does not open as media, a
// stream without a decoder, a decoder or device that gave up. The text is
// the whole description. Plain value; any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::media {

class MediaError : public std::runtime_error {
 public:
  explicit MediaError(const std::string& text) : std::runtime_error(text) {}
};

// FFmpeg's own text for one of its error codes.
std::string ffmpegErrorText(int code);

}  // namespace platform::media

// Writers of a sample clip's media files over FFmpeg: the packed-alpha H.264
// video, the poster PNG and the AAC soundtrack. Output is bit-exact (one
// encoder thread, no creation times or version strings in the containers), so
// the same pictures and samples always give the same bytes. A writer belongs
// to the thread that opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "figure.h"
#include "support/result.h"

namespace sample_content {

// Failures are one line of text for the person running the tool.
template <class T>
using Result = support::Result<T, std::string>;

// The encoded frame of a canvas of side S is 2S wide and S high: the colour
// picture on the left and the alpha picture, as grey, on the right.
inline constexpr int kPackedWidthFactor = 2;

// Writes an MP4 file of H.264 video (yuv420p, limited-range BT.709) at kFps,
// one I-frame, then P-frames only, so every frame decodes in order.
class PackedVideoWriter {
 public:
  static Result<PackedVideoWriter> open(const std::filesystem::path& path, int side,
                                        uint32_t frames);
  PackedVideoWriter(PackedVideoWriter&&) noexcept;
  PackedVideoWriter& operator=(PackedVideoWriter&&) noexcept;
  ~PackedVideoWriter();

  // Appends one straight-alpha picture of the canvas.
  Result<void> write(const Image& picture);
  // Drains the encoder and completes the file; nothing may be written after.
  Result<void> finish();

 private:
  struct State;
  explicit PackedVideoWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// An RGBA PNG of the picture.
Result<void> write_png(const std::filesystem::path& path, const Image& picture);

// An AAC track in an MP4 container (.m4a) of mono samples at kSampleRate.
Result<void> write_aac(const std::filesystem::path& path, const std::vector<float>& samples);

}  // namespace sample_content

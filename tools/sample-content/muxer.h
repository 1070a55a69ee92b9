// Encoders writing their streams into one container file, bit-exact for the
// same library build: the clip writer and the works media writer both encode
// through it. Not thread-safe; one writer per file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "av_objects.h"
#include "media.h"

namespace sample_content {

class Muxer {
 public:
  using Options = std::vector<std::pair<const char*, const char*>>;

  // The container named `container` ("mp4", "gif"…) for `path`; the file
  // itself is created by start().
  static Result<std::unique_ptr<Muxer>> open(const std::filesystem::path& path,
                                             const char* container);

  // Opens the encoder `encoder`, configured by `configure` and `options`, for
  // a new stream; returns its index. All streams are added before start().
  Result<size_t> add(const char* encoder, const std::function<void(AVCodecContext&)>& configure,
                     const Options& options = {});

  AVCodecContext& codec(size_t stream) { return *streams_[stream].codec; }

  // Creates the file and writes the header (an MP4 with its index first).
  Result<void> start();

  // Encodes one frame of a stream, or drains it when `frame` is null, and
  // writes every packet that comes out.
  Result<void> encode(size_t stream, const AVFrame* frame);

  // Drains every stream, writes the trailer and closes the file.
  Result<void> finish();

 private:
  struct Stream {
    CodecPtr codec;
    AVStream* stream;
  };
  Muxer(std::filesystem::path path, FormatPtr format);

  std::filesystem::path path_;
  FormatPtr format_;
  PacketPtr packet_;
  std::vector<Stream> streams_;
};

}  // namespace sample_content

// Owned FFmpeg encoding objects, the frames both writers fill, and the
// one-line failure text the tools report. Shared by the clip writer
// (media.cpp) and the works media writer so both free and report alike.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace sample_content {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Closes the output file, if open, with the container.
struct FormatFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatFree>;

// "<path>: <what> failed: <FFmpeg's text for code>".
support::Failure<std::string> av_failed(const std::filesystem::path& path, const std::string& what,
                                        int code);

// A writable picture frame of the given format and size; failures name `path`.
Result<FramePtr> picture_frame(const std::filesystem::path& path, AVPixelFormat format, int width,
                               int height);

// A writable frame of one full block of samples for the audio encoder
// `codec`; failures name `path`.
Result<FramePtr> sound_frame(const std::filesystem::path& path, const AVCodecContext& codec);

}  // namespace sample_content

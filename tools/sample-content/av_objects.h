// Owned FFmpeg encoding objects, the frames the writers fill, the pictures
// they encode alike and the one-line failure text the tools report. Shared
// by the clip writer (media.cpp), the works media writer and the sign-in
// loop writer so all free, encode and report alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// `v` rounded into 0 to 255.
uint8_t clamped_byte(double v);

// Writes the colour (r, g, b from 0 to 255) of pixel (x, y) into a
// Y'CbCr 4:2:0 frame, BT.709 in limited range, or full range for
// YUVJ420P. The top left pixel of each 2 × 2 block gives its chroma.
void put_yuv420(AVFrame& frame, int x, int y, double r, double g, double b);

// The settings of an H.264 stream of `width` × `height` pictures in
// yuv420p at `fps`, one I-frame a second and no B-frames.
std::function<void(AVCodecContext&)> h264_pictures(int width, int height, int fps);

// One picture through the image encoder `encoder` (bit-exact; JPEG at a
// fixed quality for YUVJ420P), drawn by `draw`; the packet is the whole
// file.
Result<void> write_picture(const std::filesystem::path& path, const char* encoder,
                           AVPixelFormat format, int width, int height,
                           const std::function<void(AVFrame&)>& draw);

}  // namespace sample_content

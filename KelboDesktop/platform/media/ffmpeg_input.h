// FFmpeg's demuxer and decoders behind owning handles, shared by the asset
// loader and the decode threads. An input file is opened with an interrupt
// check, looked at before and after its streams are probed and then polled
// by FFmpeg during every blocking read, so a stop request or a cancelled
// token ends a read at once. An input may also be read over
// HTTPS (network_input.h). A handle belongs to one thread at a time: the one
// that opened it, or the one it was handed to.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/media/decoder_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform::media {

struct FormatClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// True when the blocking read should give up.
using InterruptCheck = std::function<bool()>;

class NetworkReader;
struct NetworkSource;
struct AvioFree {
  void operator()(AVIOContext* context) const;
};

class InputFile {
 public:
  // Opens `path` with the demuxer `forcedFormat` ("" lets FFmpeg probe) and
  // reads the stream headers. Throws MediaError when the file is not media
  // FFmpeg can read, or when `interrupted` answered true. FFmpeg's messages
  // about the file name it and `subject`, whom it is read for
  // (decoder_log.h).
  static InputFile open(const std::string& path, const std::string& forcedFormat,
                        InterruptCheck interrupted, const std::string& subject = {});
  // The same for a movie read over HTTPS; the error names the address and
  // the network's reason.
  static InputFile openNetwork(const NetworkSource& source, InterruptCheck interrupted);

  InputFile(InputFile&&) noexcept;
  ~InputFile();

  AVFormatContext& format() const { return *format_; }
  // The first stream of the type with a decoder FFmpeg has, or null.
  AVStream* firstStream(AVMediaType type) const;
  // Seconds of `stream`, from the stream or else the container; 0 unknown.
  double durationOf(const AVStream& stream) const;
  // What a failed read means: the network's reason when there is one.
  std::string describe(int code) const;
  // Polls `interrupted` from now on: an input handed to another thread
  // answers to that thread's stop request.
  void setInterruptCheck(InterruptCheck interrupted);
  // Opens a decoder for `stream`, one of this input's, with `threads`
  // threads (0: FFmpeg decides); its messages name the input's file.
  // Throws MediaError.
  CodecPtr openDecoder(const AVStream& stream, int threads) const;
  // While it lives, FFmpeg's messages on this thread about contexts of its
  // own, its parsers', name the input's file.
  DecoderLogSource::Reading reading() const { return DecoderLogSource::Reading(*logSource_); }

 private:
  InputFile() = default;
  void readHeaders(const std::string& name, const AVInputFormat* format,
                   const std::string& subject);
  // Throws MediaError when the interrupt check answers true.
  void throwIfInterrupted() const;

  // Declared first, so they outlive the format context that polls, reads
  // and logs through them.
  std::unique_ptr<DecoderLogSource> logSource_;
  std::unique_ptr<InterruptCheck> check_;
  std::unique_ptr<NetworkReader> reader_;
  std::unique_ptr<AVIOContext, AvioFree> avio_;
  std::string name_;
  FormatPtr format_;
};

}  // namespace platform::media

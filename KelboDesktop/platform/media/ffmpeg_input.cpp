#include "platform/media/ffmpeg_input.h"

#include "platform/media/media_error.h"

namespace platform::media {

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

int pollInterrupt(void* opaque) {
  const auto* check = static_cast<const InterruptCheck*>(opaque);
  return (*check && (*check)()) ? 1 : 0;
}

}  // namespace

InputFile InputFile::open(const std::string& path, const std::string& forcedFormat,
                          InterruptCheck interrupted) {
  auto check = std::make_unique<InterruptCheck>(std::move(interrupted));
  const AVInputFormat* format = nullptr;
  if (!forcedFormat.empty()) {
    format = av_find_input_format(forcedFormat.c_str());
    if (!format) throw MediaError("No demuxer " + forcedFormat);
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaError("Out of memory");
  raw->interrupt_callback.callback = pollInterrupt;
  raw->interrupt_callback.opaque = check.get();
  // On failure avformat_open_input frees the context itself.
  int rc = avformat_open_input(&raw, path.c_str(), format, nullptr);
  if (rc < 0) throw MediaError(path + ": " + ffmpegErrorText(rc));
  FormatPtr owned(raw);
  rc = avformat_find_stream_info(raw, nullptr);
  if (rc < 0) throw MediaError(path + ": " + ffmpegErrorText(rc));
  if (*check && (*check)()) throw MediaError(path + ": " + ffmpegErrorText(AVERROR_EXIT));
  return InputFile(std::move(check), std::move(owned));
}

AVStream* InputFile::firstStream(AVMediaType type) const {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* stream = format_->streams[i];
    if (stream->codecpar->codec_type == type && avcodec_find_decoder(stream->codecpar->codec_id))
      return stream;
  }
  return nullptr;
}

double InputFile::durationOf(const AVStream& stream) const {
  if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE)
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  if (format_->duration > 0 && format_->duration != AV_NOPTS_VALUE)
    return static_cast<double>(format_->duration) / AV_TIME_BASE;
  return 0;
}

CodecPtr openDecoder(const AVStream& stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) throw MediaError("No decoder for the stream");
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) throw MediaError("Out of memory");
  int rc = avcodec_parameters_to_context(context.get(), stream.codecpar);
  if (rc < 0) throw MediaError(ffmpegErrorText(rc));
  context->thread_count = threads;
  context->pkt_timebase = stream.time_base;
  rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) throw MediaError(ffmpegErrorText(rc));
  return context;
}

}  // namespace platform::media

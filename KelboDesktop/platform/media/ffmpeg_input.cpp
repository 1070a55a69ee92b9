/*
 * Opens a media file or network source with FFmpeg and hands out decoders for its streams. Both
 * open functions first put the interrupt check on the heap, then go through readHeaders, which
 * ties the log source, opens the container and probes the streams; the network path puts a reader
 * and an I/O context in front of that. Failures surface as MediaError, and the owning handles
 * release whatever was set up by then.
 */
#include "platform/media/ffmpeg_input.h"

#include "platform/media/media_error.h"
#include "platform/media/network_input.h"

namespace platform::media {

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

// An empty check means nobody can interrupt, so the read goes on.
int pollInterrupt(void* opaque) {
  const auto* check = static_cast<const InterruptCheck*>(opaque);
  return (*check && (*check)()) ? 1 : 0;
}

}  // namespace

void AvioFree::operator()(AVIOContext* context) const {
  // Freeing an I/O context leaves its buffer behind, so the buffer goes first. It is taken from
  // the context because FFmpeg may have replaced the one allocated at the start.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

namespace {

constexpr int kAvioBufferBytes = 64 * 1024;

int readNetwork(void* opaque, uint8_t* buffer, int size) {
  return static_cast<NetworkReader*>(opaque)->read(buffer, size);
}

int64_t seekNetwork(void* opaque, int64_t offset, int whence) {
  return static_cast<NetworkReader*>(opaque)->seek(offset, whence);
}

}  // namespace

// Defaulted here, where NetworkReader is a complete type, as its unique_ptr needs.
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

InputFile InputFile::open(const std::string& path, const std::string& forcedFormat,
                          InterruptCheck interrupted, const std::string& subject) {
  InputFile input;
  // On the heap, so its address survives moves of the InputFile: FFmpeg and the network reader
  // keep raw pointers to it.
  input.check_ = std::make_unique<InterruptCheck>(std::move(interrupted));
  const AVInputFormat* format = nullptr;
  if (!forcedFormat.empty()) {
    format = av_find_input_format(forcedFormat.c_str());
    if (!format) throw MediaError("No demuxer " + forcedFormat);
  }
  input.readHeaders(path, format, subject);
  return input;
}

InputFile InputFile::openNetwork(const NetworkSource& source, InterruptCheck interrupted) {
  InputFile input;
  input.check_ = std::make_unique<InterruptCheck>(std::move(interrupted));
  // The reader asks through the input, whose check may change hands.
  input.reader_ = std::make_unique<NetworkReader>(
      source, [check = input.check_.get()] { return *check && (*check)(); });
  auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBufferBytes));
  if (!buffer) throw MediaError("Out of memory");
  input.avio_.reset(avio_alloc_context(buffer, kAvioBufferBytes, 0, input.reader_.get(),
                                       readNetwork, nullptr, seekNetwork));
  if (!input.avio_) {
    // The buffer has no owner until the I/O context exists, so it is freed by hand.
    av_free(buffer);
    throw MediaError("Out of memory");
  }
  input.readHeaders(source.url.toDisplayString().toStdString(), nullptr, {});
  // The container's bit rate is known only once the headers are read.
  input.reader_->setBitRate(input.format_->bit_rate);
  return input;
}

void InputFile::readHeaders(const std::string& name, const AVInputFormat* format,
                            const std::string& subject) {
  name_ = name;
  logSource_ = std::make_unique<DecoderLogSource>(subject, name);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaError("Out of memory");
  logSource_->attach(*raw);
  const DecoderLogSource::Reading reading(*logSource_);
  if (avio_) {
    // The I/O context stays owned by avio_; the flag keeps FFmpeg from closing it along with the
    // container.
    raw->pb = avio_.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // FFmpeg polls the stop request only once the streams are known: a probe
  // it cuts short reports every stream it had not decoded yet as one whose
  // codec parameters it cannot find. Reading the headers of a file, or of
  // the bytes a network reader holds, takes milliseconds; a network
  // reader's wait for bytes still ends at once, as it polls the request
  // itself. On failure avformat_open_input frees the context itself.
  int rc = avformat_open_input(&raw, avio_ ? "" : name.c_str(), format, nullptr);
  if (rc < 0) throw MediaError(name + ": " + describe(rc));
  // From here a throw closes the container through format_; raw remains a plain alias.
  format_.reset(raw);
  throwIfInterrupted();
  rc = avformat_find_stream_info(raw, nullptr);
  if (rc < 0) throw MediaError(name + ": " + describe(rc));
  throwIfInterrupted();
  raw->interrupt_callback.callback = pollInterrupt;
  raw->interrupt_callback.opaque = check_.get();
}

// Replaces the function inside the same heap object, so the pointers already handed out see the
// new check. No read may be running meanwhile, as nothing locks it.
void InputFile::setInterruptCheck(InterruptCheck interrupted) { *check_ = std::move(interrupted); }

void InputFile::throwIfInterrupted() const {
  if (*check_ && (*check_)()) throw MediaError(name_ + ": " + ffmpegErrorText(AVERROR_EXIT));
}

std::string InputFile::describe(int code) const {
  // The reader's own reason tells more than the error code FFmpeg passes up.
  if (reader_ && !reader_->error().empty()) return reader_->error();
  return ffmpegErrorText(code);
}

AVStream* InputFile::firstStream(AVMediaType type) const {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* stream = format_->streams[i];
    // A stream without a decoder is passed over, so a later one of the same type can be chosen.
    if (stream->codecpar->codec_type == type && avcodec_find_decoder(stream->codecpar->codec_id))
      return stream;
  }
  return nullptr;
}

double InputFile::durationOf(const AVStream& stream) const {
  // Stream durations count in the stream's time base: 180000 ticks of 1/90000 give 2 seconds. The
  // container's count in AV_TIME_BASE units, so 2000000 is 2 seconds too.
  if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE)
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  if (format_->duration > 0 && format_->duration != AV_NOPTS_VALUE)
    return static_cast<double>(format_->duration) / AV_TIME_BASE;
  return 0;
}

CodecPtr InputFile::openDecoder(const AVStream& stream, int threads) const {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) throw MediaError("No decoder for the stream");
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) throw MediaError("Out of memory");
  // Tied before the decoder opens, so messages from opening it name the file as well.
  logSource_->attach(*context);
  int rc = avcodec_parameters_to_context(context.get(), stream.codecpar);
  if (rc < 0) throw MediaError(ffmpegErrorText(rc));
  context->thread_count = threads;
  context->pkt_timebase = stream.time_base;
  rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) throw MediaError(ffmpegErrorText(rc));
  return context;
}

}  // namespace platform::media

/*
 * Runs frames through FFmpeg encoders and interleaves their packets into one container file. The
 * calls must go in the order open(), add() for each stream, start(), encode() as frames arrive,
 * then finish() once, because the header written by start() is built from the stream descriptions
 * that add() copied from the opened encoders. All streams share one packet, refilled for each
 * output. The first failing step ends the call and returns its error.
 */
#include "muxer.h"

#include <string>

namespace sample_content {

Muxer::Muxer(std::filesystem::path path, FormatPtr format)
    : path_(std::move(path)), format_(std::move(format)), packet_(av_packet_alloc()) {}

Result<std::unique_ptr<Muxer>> Muxer::open(const std::filesystem::path& path,
                                           const char* container) {
  AVFormatContext* raw = nullptr;
  const int rc = avformat_alloc_output_context2(&raw, nullptr, container, path.c_str());
  if (rc < 0) return av_failed(path, "Opening the container", rc);
  auto muxer = std::unique_ptr<Muxer>(new Muxer(path, FormatPtr(raw)));
  if (!muxer->packet_) return av_failed(path, "Allocating a packet", AVERROR(ENOMEM));
  // No version strings or encoder tags that would change with the library.
  muxer->format_->flags |= AVFMT_FLAG_BITEXACT;
  return muxer;
}

Result<size_t> Muxer::add(const char* encoder,
                          const std::function<void(AVCodecContext&)>& configure,
                          const Options& options) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return support::fail(std::string("The encoder ") + encoder + " is not available");
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return av_failed(path_, "Allocating the encoder", AVERROR(ENOMEM));
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  context->thread_count = 1;
  configure(*context);
  // MP4 and similar containers keep the codec headers in the file header, not in the packets. The
  // flag must be set before avcodec_open2, which prepares those headers.
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* dict = nullptr;
  for (const auto& [key, value] : options) av_dict_set(&dict, key, value, 0);
  int rc = avcodec_open2(context.get(), codec, &dict);
  av_dict_free(&dict);
  if (rc < 0) return av_failed(path_, std::string("Opening the encoder ") + encoder, rc);
  AVStream* stream = avformat_new_stream(format_.get(), nullptr);
  if (!stream) return av_failed(path_, "Adding a stream", AVERROR(ENOMEM));
  rc = avcodec_parameters_from_context(stream->codecpar, context.get());
  if (rc < 0) return av_failed(path_, "Describing the stream", rc);
  // Only a request: avformat_write_header may choose another time base, which is why encode()
  // rescales every packet.
  stream->time_base = context->time_base;
  streams_.push_back({std::move(context), stream});
  return streams_.size() - 1;
}

Result<void> Muxer::start() {
  int rc = avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return av_failed(path_, "Creating the file", rc);
  AVDictionary* dict = nullptr;
  if (std::string(format_->oformat->name) == "mp4") av_dict_set(&dict, "movflags", "+faststart", 0);
  rc = avformat_write_header(format_.get(), &dict);
  av_dict_free(&dict);
  if (rc < 0) return av_failed(path_, "Writing the header", rc);
  return {};
}

Result<void> Muxer::encode(size_t index, const AVFrame* frame) {
  Stream& s = streams_[index];
  int rc = avcodec_send_frame(s.codec.get(), frame);
  if (rc < 0) return av_failed(path_, "Encoding", rc);
  while (true) {
    rc = avcodec_receive_packet(s.codec.get(), packet_.get());
    // EAGAIN means the encoder wants another frame, and EOF that a drain is complete; both are
    // normal ends.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return av_failed(path_, "Encoding", rc);
    // Video packets come out without a duration; the last frame needs one.
    if (packet_->duration == 0 && s.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet_->duration = 1;
    // For example, from a codec time base of 1/24 to a stream time base of 1/12288, timestamp 1
    // becomes 512.
    av_packet_rescale_ts(packet_.get(), s.codec->time_base, s.stream->time_base);
    packet_->stream_index = s.stream->index;
    // This call takes over the packet's data and leaves the packet blank, so it can be refilled
    // without an unref.
    rc = av_interleaved_write_frame(format_.get(), packet_.get());
    if (rc < 0) return av_failed(path_, "Writing a packet", rc);
  }
}

Result<void> Muxer::finish() {
  // Encoders may still hold packets, which must precede the trailer. A stream is drained only
  // once: a second null frame makes avcodec_send_frame return an error.
  for (size_t i = 0; i < streams_.size(); ++i) KELBO_TRY(encode(i, nullptr));
  int rc = av_write_trailer(format_.get());
  if (rc < 0) return av_failed(path_, "Completing the file", rc);
  // Closed only after the trailer, since faststart rewrites the file at that point to move the
  // index forward.
  rc = avio_closep(&format_->pb);
  if (rc < 0) return av_failed(path_, "Closing the file", rc);
  return {};
}

}  // namespace sample_content

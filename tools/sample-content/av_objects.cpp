/*
 * Wraps FFmpeg encoding steps so that each either yields an owned object or a failure naming the
 * path or encoder. The frame makers allocate buffers that a caller then fills, for instance pixel
 * by pixel through the colour conversion. Still pictures take the whole route here: open an
 * encoder, get a frame, let the caller draw it, encode it and write the single packet out.
 */
#include "av_objects.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace sample_content {

support::Failure<std::string> av_failed(const std::filesystem::path& path, const std::string& what,
                                        int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return support::fail(path.string() + ": " + what + " failed: " + text);
}

Result<FramePtr> picture_frame(const std::filesystem::path& path, AVPixelFormat format, int width,
                               int height) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return av_failed(path, "Allocating a frame", AVERROR(ENOMEM));
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Format and size must be set first, since FFmpeg works out the planes from them. Alignment 0
  // lets it choose the row padding, so a row may be longer than the width and pixels must be
  // addressed through linesize.
  const int rc = av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) return av_failed(path, "Allocating a frame", rc);
  return frame;
}

Result<FramePtr> sound_frame(const std::filesystem::path& path, const AVCodecContext& codec) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return av_failed(path, "Allocating a frame", AVERROR(ENOMEM));
  frame->format = codec.sample_fmt;
  frame->sample_rate = codec.sample_rate;
  // FFmpeg fills in frame_size when the encoder is opened, so `codec` must already be open here.
  frame->nb_samples = codec.frame_size;
  int rc = av_channel_layout_copy(&frame->ch_layout, &codec.ch_layout);
  if (rc >= 0) rc = av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) return av_failed(path, "Allocating a frame", rc);
  return frame;
}

uint8_t clamped_byte(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

void put_yuv420(AVFrame& frame, int x, int y, double r, double g, double b) {
  const bool full = frame.format == AV_PIX_FMT_YUVJ420P;
  // Limited range squeezes 0 to 255 into 219 luma steps above 16, so white becomes 16 + 219 = 235;
  // chroma spans 224 steps around 128.
  const double lumaScale = full ? 1.0 : 219.0 / 255;
  const double chromaScale = full ? 1.0 : 224.0 / 255;
  const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  frame.data[0][static_cast<ptrdiff_t>(y) * frame.linesize[0] + x] =
      clamped_byte((full ? 0 : 16) + lumaScale * l);
  // Chroma planes have half the width and height, so only pixels with both coordinates even write
  // them; the block's other three pixels affect luma alone.
  if (x % 2 == 0 && y % 2 == 0) {
    // The divisors are 2 × (1 - 0.0722) and 2 × (1 - 0.2126), which bring each difference to at
    // most 127.5 either way. Pure blue in limited range gives 128 + 112 = 240; in full range it
    // gives 255.5, which the clamp holds at 255.
    frame.data[1][(y / 2) * frame.linesize[1] + x / 2] =
        clamped_byte(128 + chromaScale * (b - l) / 1.8556);
    frame.data[2][(y / 2) * frame.linesize[2] + x / 2] =
        clamped_byte(128 + chromaScale * (r - l) / 1.5748);
  }
}

std::function<void(AVCodecContext&)> h264_pictures(int width, int height, int fps) {
  // Captures by value, because the returned function outlives this call's parameters.
  return [=](AVCodecContext& c) {
    c.width = width;
    c.height = height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = {1, fps};
    c.framerate = {fps, 1};
    c.gop_size = fps;
    c.max_b_frames = 0;
  };
}

Result<void> write_picture(const std::filesystem::path& path, const char* encoder,
                           AVPixelFormat format, int width, int height,
                           const std::function<void(AVFrame&)>& draw) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return support::fail(std::string("The encoder ") + encoder + " is not available");
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return av_failed(path, "Allocating the encoder", AVERROR(ENOMEM));
  context->width = width;
  context->height = height;
  context->pix_fmt = format;
  context->time_base = {1, 1};
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  context->thread_count = 1;
  if (format == AV_PIX_FMT_YUVJ420P) {
    // Without this flag the encoder would not take global_quality as a fixed quantiser, here 3 in
    // FFmpeg's lambda units.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 3;
  }
  int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return av_failed(path, std::string("Opening the encoder ") + encoder, rc);
  KELBO_ASSIGN_OR_RETURN(auto frame, picture_frame(path, format, width, height));
  draw(*frame);
  frame->pts = 0;
  PacketPtr packet(av_packet_alloc());
  rc = avcodec_send_frame(context.get(), frame.get());
  // The null frame marks the end of input, so an encoder that holds pictures back must release
  // this one before the packet is asked for.
  if (rc >= 0) rc = avcodec_send_frame(context.get(), nullptr);
  if (rc >= 0) rc = avcodec_receive_packet(context.get(), packet.get());
  if (rc < 0) return av_failed(path, "Encoding", rc);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packet->data), packet->size);
  if (!out) return support::fail(path.string() + ": writing failed");
  return {};
}

}  // namespace sample_content

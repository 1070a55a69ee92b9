#include "login_loop.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "av_objects.h"
#include "muxer.h"
#include "plan.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace sample_content {
namespace {

// The character's seed: the same one the offline seed draws.
constexpr uint64_t kSeed = 1;

uint8_t byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// `picture` over white into a Y'CbCr 4:2:0 frame (BT.709; limited range,
// or full range for YUVJ420P).
void fill(AVFrame& frame, const Image& picture) {
  const bool full = frame.format == AV_PIX_FMT_YUVJ420P;
  const double lumaScale = full ? 1.0 : 219.0 / 255;
  const double chromaScale = full ? 1.0 : 224.0 / 255;
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < frame.width; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      const double a = p[3] / 255.0;
      const double r = p[0] * a + 255 * (1 - a);
      const double g = p[1] * a + 255 * (1 - a);
      const double b = p[2] * a + 255 * (1 - a);
      const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      row[x] = byte((full ? 0 : 16) + lumaScale * l);
      if (x % 2 == 0 && y % 2 == 0) {
        frame.data[1][(y / 2) * frame.linesize[1] + x / 2] =
            byte(128 + chromaScale * (b - l) / 1.8556);
        frame.data[2][(y / 2) * frame.linesize[2] + x / 2] =
            byte(128 + chromaScale * (r - l) / 1.5748);
      }
    }
  }
}

const ClipPlan& idleLoop(const Plan& plan) {
  return *std::find_if(plan.clips.begin(), plan.clips.end(),
                       [](const ClipPlan& clip) { return clip.loop(); });
}

Result<void> writeMovie(const std::filesystem::path& path, const Look& look, const ClipPlan& clip) {
  KELBO_ASSIGN_OR_RETURN(auto muxer, Muxer::open(path, "mp4"));
  const auto pictures = [&](AVCodecContext& c) {
    c.width = kLoginLoopSide;
    c.height = kLoginLoopSide;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = {1, kFps};
    c.framerate = {kFps, 1};
    c.gop_size = kFps;
    c.max_b_frames = 0;
  };
  KELBO_ASSIGN_OR_RETURN(auto video,
                         muxer->add("libx264", pictures, {{"preset", "veryfast"}, {"crf", "24"}}));
  KELBO_TRY(muxer->start());
  KELBO_ASSIGN_OR_RETURN(auto frame,
                         picture_frame(path, AV_PIX_FMT_YUV420P, kLoginLoopSide, kLoginLoopSide));
  for (uint32_t i = 0; i < clip.frames; ++i) {
    const int rc = av_frame_make_writable(frame.get());
    if (rc < 0) return av_failed(path, "Preparing a frame", rc);
    fill(*frame, draw_frame(look, clip, i, kLoginLoopSide));
    frame->pts = i;
    KELBO_TRY(muxer->encode(video, frame.get()));
  }
  return muxer->finish();
}

Result<void> writePoster(const std::filesystem::path& path, const Image& first) {
  const AVCodec* codec = avcodec_find_encoder_by_name("mjpeg");
  if (!codec) return support::fail(std::string("The encoder mjpeg is not available"));
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return av_failed(path, "Allocating the encoder", AVERROR(ENOMEM));
  context->width = kLoginLoopSide;
  context->height = kLoginLoopSide;
  context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  context->time_base = {1, 1};
  context->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * 3;
  context->thread_count = 1;
  int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return av_failed(path, "Opening the encoder mjpeg", rc);
  KELBO_ASSIGN_OR_RETURN(auto frame,
                         picture_frame(path, AV_PIX_FMT_YUVJ420P, kLoginLoopSide, kLoginLoopSide));
  fill(*frame, first);
  frame->pts = 0;
  PacketPtr packet(av_packet_alloc());
  rc = avcodec_send_frame(context.get(), frame.get());
  if (rc >= 0) rc = avcodec_send_frame(context.get(), nullptr);
  if (rc >= 0) rc = avcodec_receive_packet(context.get(), packet.get());
  if (rc < 0) return av_failed(path, "Encoding", rc);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packet->data), packet->size);
  if (!out) return support::fail(path.string() + ": writing failed");
  return {};
}

}  // namespace

Result<void> write_login_loop(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return support::fail(folder.string() + ": " + error.message());
  const Look look = look_for(kSeed);
  const Plan plan = plan_clips(6, kSeed);
  const ClipPlan& clip = idleLoop(plan);
  KELBO_TRY(writeMovie(folder / "LoginLoop.mp4", look, clip));
  return writePoster(folder / "LoginLoopPoster.jpg", draw_frame(look, clip, 0, kLoginLoopSide));
}

}  // namespace sample_content

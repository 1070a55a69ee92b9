/*
 * Encodes pictures and samples into media files through FFmpeg. A packed video goes through
 * PackedVideoWriter: open() sets up the H.264 encoder and a single reusable frame, write()
 * converts each picture with pack() and sends it on, and finish() completes the file, so the calls
 * must come in that order. write_png() and write_aac() each do a whole file in one call. Failures
 * come back as text results.
 */
#include "media.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <utility>

#include "av_objects.h"
#include "bark.h"
#include "muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace sample_content {
namespace {

// An MP4 file of one stream (index 0) from the encoder `encoder`, its
// header written.
Result<std::unique_ptr<Muxer>> open_mp4(const std::filesystem::path& path, const char* encoder,
                                        const std::function<void(AVCodecContext&)>& configure,
                                        const Muxer::Options& options) {
  // Muxer calls go in a fixed order: the stream is added before start(), and frames are encoded
  // only afterwards.
  KELBO_ASSIGN_OR_RETURN(auto file, Muxer::open(path, "mp4"));
  KELBO_TRY(file->add(encoder, configure, options));
  KELBO_TRY(file->start());
  return file;
}

// Clamps before rounding, so the cast to a byte cannot wrap.
uint8_t limited(double v, double low, double high) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, low, high)));
}

// The BT.709 weights add up to 1, so a grey pixel keeps its value: (100, 100, 100) gives 100.
double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// Limited-range BT.709 Y'CbCr 4:2:0 of the packed picture: colour on the
// left half, alpha as grey on the right. Chroma is averaged over each 2x2
// block inside one half, so neither half bleeds into the other, and the
// alpha half's chroma is exactly neutral. Pixels are reached through row
// pointers: this runs for every pixel of every frame.
void pack(const Image& picture, AVFrame& frame) {
  const int side = picture.side;
  for (int y = 0; y < side; ++y) {
    uint8_t* colour = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    uint8_t* alpha = colour + side;
    const uint8_t* p = picture.pixel(0, y);
    for (int x = 0; x < side; ++x, p += 4) {
      // Maps 0 to 255 onto the limited range: 0 becomes 16, 128 becomes 126 and 255 becomes 235.
      // The alpha half uses the same scale, so a player can undo both in the same way.
      colour[x] = limited(16 + 219.0 / 255 * luma(p[0], p[1], p[2]), 16, 235);
      alpha[x] = limited(16 + 219.0 / 255 * p[3], 16, 235);
    }
  }
  for (int y = 0; y < side / 2; ++y) {
    uint8_t* cb = frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1];
    uint8_t* cr = frame.data[2] + static_cast<ptrdiff_t>(y) * frame.linesize[2];
    // Each chroma row covers two picture rows, which is why the side must be even. open() enforces
    // that.
    const uint8_t* rows[2] = {picture.pixel(0, 2 * y), picture.pixel(0, 2 * y + 1)};
    for (int x = 0; x < side / 2; ++x) {
      double sum[3] = {0, 0, 0};
      for (const uint8_t* row : rows)
        for (int dx = 0; dx < 2; ++dx)
          for (int c = 0; c < 3; ++c) sum[c] += row[(2 * x + dx) * 4 + c] / 4.0;
      const double l = luma(sum[0], sum[1], sum[2]);
      // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring the differences into
      // -127.5 to 127.5. Pure red has a luma of 54.2, so cr = 128 + 112 = 240 and cb rounds to
      // 102.
      cb[x] = limited(128 + 224.0 / 255 * (sum[2] - l) / 1.8556, 16, 240);
      cr[x] = limited(128 + 224.0 / 255 * (sum[0] - l) / 1.5748, 16, 240);
      cb[x + side / 2] = 128;
      cr[x + side / 2] = 128;
    }
  }
}

}  // namespace

struct PackedVideoWriter::State {
  std::unique_ptr<Muxer> file;
  FramePtr frame;
  std::filesystem::path path;
  int side = 0;
  int64_t next_pts = 0;
};

PackedVideoWriter::PackedVideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackedVideoWriter::PackedVideoWriter(PackedVideoWriter&&) noexcept = default;
PackedVideoWriter& PackedVideoWriter::operator=(PackedVideoWriter&&) noexcept = default;
// The moves and the destructor are defined here because they need the complete State, which the
// header only declares.
PackedVideoWriter::~PackedVideoWriter() = default;

Result<PackedVideoWriter> PackedVideoWriter::open(const std::filesystem::path& path, int side,
                                                  uint32_t frames) {
  if (side <= 0 || side % 2 != 0) return support::fail(std::string("The canvas side must be even"));
  auto configure = [&](AVCodecContext& c) {
    c.width = kPackedWidthFactor * side;
    c.height = side;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = {1, kFps};
    c.framerate = {kFps, 1};
    // As long as the clip itself, so the interval limit forces no further keyframe after the
    // first.
    c.gop_size = static_cast<int>(frames);
    // Without B-frames, pictures are stored in the order in which they are shown.
    c.max_b_frames = 0;
    // These tags tell players how to turn the samples back into colours. They must agree with the
    // arithmetic in pack() and with the clip's manifest.
    c.color_range = AVCOL_RANGE_MPEG;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
  };
  KELBO_ASSIGN_OR_RETURN(auto file,
                         open_mp4(path, "libx264", configure,
                                  {{"preset", "veryfast"}, {"crf", "20"}, {"profile", "high"}}));
  KELBO_ASSIGN_OR_RETURN(auto frame,
                         picture_frame(path, AV_PIX_FMT_YUV420P, kPackedWidthFactor * side, side));
  return PackedVideoWriter(
      std::unique_ptr<State>(new State{std::move(file), std::move(frame), path, side, 0}));
}

Result<void> PackedVideoWriter::write(const Image& picture) {
  State& s = *state_;
  // pack() takes its dimensions from the picture, so a larger one would write past the frame's
  // planes.
  if (picture.side != s.side) return support::fail(s.path.string() + ": picture of another size");
  // The encoder may still refer to the last picture's buffer. This gives the frame a buffer of its
  // own where needed.
  const int rc = av_frame_make_writable(s.frame.get());
  if (rc < 0) return av_failed(s.path, "Preparing a frame", rc);
  pack(picture, *s.frame);
  // Counts frames, in units of the 1/kFps time base set in open().
  s.frame->pts = s.next_pts++;
  return s.file->encode(0, s.frame.get());
}

Result<void> PackedVideoWriter::finish() { return state_->file->finish(); }

Result<void> write_png(const std::filesystem::path& path, const Image& picture) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return support::fail(std::string("The PNG encoder is not available"));
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return av_failed(path, "Allocating the PNG encoder", AVERROR(ENOMEM));
  context->width = picture.side;
  context->height = picture.side;
  context->pix_fmt = AV_PIX_FMT_RGBA;
  context->time_base = {1, 1};
  // Together with the single thread, this keeps the output repeatable.
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  context->thread_count = 1;
  int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return av_failed(path, "Opening the PNG encoder", rc);

  KELBO_ASSIGN_OR_RETURN(auto frame,
                         picture_frame(path, AV_PIX_FMT_RGBA, picture.side, picture.side));
  const size_t row_bytes = static_cast<size_t>(picture.side) * 4;
  // Copied row by row because FFmpeg may pad its rows, making linesize larger than the picture's
  // row.
  for (int y = 0; y < picture.side; ++y)
    std::copy_n(picture.pixel(0, y), row_bytes,
                frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
  rc = avcodec_send_frame(context.get(), frame.get());
  // A null frame marks the end of the input, so the encoder hands out its one packet without
  // waiting for more.
  if (rc >= 0) rc = avcodec_send_frame(context.get(), nullptr);
  PacketPtr packet(av_packet_alloc());
  if (rc >= 0) rc = avcodec_receive_packet(context.get(), packet.get());
  if (rc < 0) return av_failed(path, "Encoding the poster", rc);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packet->data), packet->size);
  // Closing before the check lets an error in the final flush show up in the stream's state.
  out.close();
  if (!out) return support::fail(path.string() + ": writing the poster failed");
  return {};
}

Result<void> write_aac(const std::filesystem::path& path, const std::vector<float>& samples) {
  auto configure = [](AVCodecContext& c) {
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.sample_rate = kSampleRate;
    av_channel_layout_default(&c.ch_layout, 1);
    c.bit_rate = 64000;
    c.time_base = {1, kSampleRate};
  };
  KELBO_ASSIGN_OR_RETURN(auto file, open_mp4(path, "aac", configure, {}));
  // The frame size is known only once the encoder is open, so the context is read after
  // open_mp4().
  AVCodecContext& context = file->codec(0);
  KELBO_ASSIGN_OR_RETURN(auto frame, sound_frame(path, context));

  // With a frame size of 1024, 2500 samples go out as 1024, 1024 and 452, at pts 0, 1024 and 2048.
  // The time base is one sample, so the offset serves directly as the timestamp.
  for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(context.frame_size)) {
    const int rc = av_frame_make_writable(frame.get());
    if (rc < 0) return av_failed(path, "Preparing a frame", rc);
    // Only the last frame may be shorter.
    const size_t count = std::min(samples.size() - at, static_cast<size_t>(context.frame_size));
    frame->nb_samples = static_cast<int>(count);
    std::copy_n(samples.data() + at, count, reinterpret_cast<float*>(frame->data[0]));
    frame->pts = static_cast<int64_t>(at);
    KELBO_TRY(file->encode(0, frame.get()));
  }
  return file->finish();
}

}  // namespace sample_content

/*
 * Draws a synthetic scene pixel by pixel and encodes it over FFmpeg into still pictures, an
 * animated GIF and H.264 movies with a sine tone. A Scene holds what is fixed for one moment,
 * draw() turns it into the frame's pixel format, and the writers hand the drawn frames to the
 * encoders. Pictures and sound are computed from the frame and sample numbers alone, with no input
 * files. In a writer the muxer is opened, given its streams and started before the first frame is
 * encoded, and finished after the last.
 */
#include "works_media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "av_objects.h"
#include "muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace sample_content {
namespace {

constexpr int kFrameRate = 30;
constexpr int kAudioRate = 48000;

struct Colour {
  double r = 0, g = 0, b = 0;  // 0 to 255
};

// The scene at time `t` (0 to 1): a sky from dusk to day, a sun that
// crosses it, and a hill, so that every frame differs and scales well.
class Scene {
 public:
  // Works out once per frame what does not depend on the pixel. The sun runs from 0.15 to 0.85 of
  // the width and rises from 0.35 of the height to 0.20 at `t` = 0.5, as y grows downwards. The
  // hill line stays between 0.67 and 0.83 of the height.
  Scene(int width, int height, double t)
      : width_(width),
        height_(height),
        t_(t),
        sunX_(0.15 + 0.7 * t),
        sunY_(0.35 - 0.15 * std::sin(t * std::numbers::pi)),
        hill_(static_cast<size_t>(width)) {
    for (int x = 0; x < width; ++x) {
      hill_[static_cast<size_t>(x)] = 0.75 + 0.08 * std::sin(6.0 * x / width + 3 * t);
    }
  }

  // `x` must lie in [0, width), since it indexes hill_ unchecked.
  Colour at(int x, int y) const {
    const double fx = static_cast<double>(x) / width_;
    const double fy = static_cast<double>(y) / height_;
    if (fy > hill_[static_cast<size_t>(x)]) return {70 + 40 * fx, 150 - 50 * fy, 70};
    const double dx = fx - sunX_;
    // Scaling by 0.75 makes the sun round in a 4:3 picture: at 640x480 its radius is 57.6 pixels
    // both ways (0.09 * 640 and 0.12 * 480). In other shapes it is an ellipse.
    const double dy = (fy - sunY_) * 0.75;
    const double d2 = dx * dx + dy * dy;
    // Comparing squares leaves the root to pixels inside the disc. Green falls from 215 at the
    // centre to about 179 at the rim.
    if (d2 < kSunRadius * kSunRadius) return {255, 215 - 400 * std::sqrt(d2), 80};
    const double sky = 0.5 + 0.5 * fy;
    return {60 + 120 * sky * t_ + 40 * (1 - t_), 90 + 100 * sky, 200 - 60 * fy};
  }

 private:
  static constexpr double kSunRadius = 0.09;
  const int width_;
  const int height_;
  const double t_;
  const double sunX_;
  const double sunY_;
  // Where the hill starts in each column, as a fraction of the height.
  std::vector<double> hill_;
};

// Draws the scene at `t` into a frame of RGB24, RGB8, or Y'CbCr 4:2:0
// (limited range, or full range for YUVJ420P).
void draw(AVFrame& frame, double t) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const int w = frame.width;
  const int h = frame.height;
  const Scene scene(w, h, t);
  for (int y = 0; y < h; ++y) {
    // Rows are linesize bytes apart, which can be more than the visible width because FFmpeg may
    // pad them.
    uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < w; ++x) {
      const Colour c = scene.at(x, y);
      if (format == AV_PIX_FMT_RGB24) {
        row[3 * x] = clamped_byte(c.r);
        row[3 * x + 1] = clamped_byte(c.g);
        row[3 * x + 2] = clamped_byte(c.b);
      } else if (format == AV_PIX_FMT_RGB8) {
        // One byte holds 3 bits of red, 3 of green and 2 of blue, highest first. The sun's centre
        // (255, 215, 80) gives 7, 6 and 1, packed as 224 + 24 + 1 = 249.
        row[x] = static_cast<uint8_t>((clamped_byte(c.r) >> 5) << 5 |
                                      (clamped_byte(c.g) >> 5) << 2 | clamped_byte(c.b) >> 6);
      } else {
        put_yuv420(frame, x, y, c.r, c.g, c.b);
      }
    }
  }
}

Result<void> writeGif(const std::filesystem::path& path, int side, int frames) {
  KELBO_ASSIGN_OR_RETURN(auto muxer, Muxer::open(path, "gif"));
  const auto configure = [&](AVCodecContext& c) {
    c.width = side;
    c.height = side;
    c.pix_fmt = AV_PIX_FMT_RGB8;
    // One tick is a tenth of a second and pts counts frames, so 12 frames last 1.2 s.
    c.time_base = {1, 10};
  };
  KELBO_ASSIGN_OR_RETURN(auto video, muxer->add("gif", configure));
  KELBO_TRY(muxer->start());
  KELBO_ASSIGN_OR_RETURN(auto frame, picture_frame(path, AV_PIX_FMT_RGB8, side, side));
  for (int i = 0; i < frames; ++i) {
    // `t` stops one step short of 1: with 12 frames the last is drawn at 11/12.
    draw(*frame, static_cast<double>(i) / frames);
    frame->pts = i;
    KELBO_TRY(muxer->encode(video, frame.get()));
  }
  return muxer->finish();
}

// A movie of the scene with a tone under it.
Result<void> writeMovie(const std::filesystem::path& path, int width, int height, int frames) {
  KELBO_ASSIGN_OR_RETURN(auto muxer, Muxer::open(path, "mp4"));
  const Muxer::Options x264 = {{"preset", "veryfast"}, {"crf", "26"}};
  const auto tone = [](AVCodecContext& c) {
    // Planar float keeps each channel in its own plane, so the single channel lies wholly in
    // data[0], where the loop below writes it.
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.sample_rate = kAudioRate;
    av_channel_layout_default(&c.ch_layout, 1);
    c.bit_rate = 64000;
    // With one tick per sample, an audio pts is simply the index of its first sample.
    c.time_base = {1, kAudioRate};
  };
  KELBO_ASSIGN_OR_RETURN(auto video,
                         muxer->add("libx264", h264_pictures(width, height, kFrameRate), x264));
  KELBO_ASSIGN_OR_RETURN(auto audio, muxer->add("aac", tone));
  KELBO_TRY(muxer->start());
  KELBO_ASSIGN_OR_RETURN(auto picture, picture_frame(path, AV_PIX_FMT_YUV420P, width, height));
  AVCodecContext& sound = muxer->codec(audio);
  KELBO_ASSIGN_OR_RETURN(auto samples, sound_frame(path, sound));

  // Widened to 64 bits before multiplying. 45 frames give 45 * 48000 / 30 = 72000 samples, or 1.5
  // s.
  const int64_t totalSamples = static_cast<int64_t>(frames) * kAudioRate / kFrameRate;
  int64_t sampleAt = 0;
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the previous picture's buffers. This moves the
    // frame to buffers of its own in that case, so drawing does not alter a picture still waiting
    // to be encoded.
    int rc = av_frame_make_writable(picture.get());
    if (rc < 0) return av_failed(path, "Preparing a frame", rc);
    draw(*picture, static_cast<double>(i) / frames);
    picture->pts = i;
    KELBO_TRY(muxer->encode(video, picture.get()));
    // The sound up to the end of this picture.
    const int64_t until = static_cast<int64_t>(i + 1) * kAudioRate / kFrameRate;
    // Keeps sound and pictures side by side in the file. Each picture spans 1600 samples; with
    // 1024 to an audio frame, the first picture is followed by two audio frames, up to sample
    // 2048, so sound runs ahead by less than one audio frame.
    while (sampleAt < std::min(until, totalSamples)) {
      rc = av_frame_make_writable(samples.get());
      if (rc < 0) return av_failed(path, "Preparing a frame", rc);
      // Only the last audio frame may be shorter than frame_size, and it is cut so that the sound
      // ends with the pictures.
      const int64_t count = std::min<int64_t>(sound.frame_size, totalSamples - sampleAt);
      samples->nb_samples = static_cast<int>(count);
      auto* out = reinterpret_cast<float*>(samples->data[0]);
      for (int64_t s = 0; s < count; ++s) {
        // Time comes from the index in the whole track, not in this frame, so the 440 Hz wave
        // continues without a jump between audio frames.
        const double time = static_cast<double>(sampleAt + s) / kAudioRate;
        out[s] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * time));
      }
      samples->pts = sampleAt;
      KELBO_TRY(muxer->encode(audio, samples.get()));
      sampleAt += count;
    }
  }
  return muxer->finish();
}

// The scene a little before noon, as one picture.
Result<void> writePicture(const std::filesystem::path& path, const char* encoder,
                          AVPixelFormat format, int width, int height) {
  // Noon is `t` = 0.5; at 0.4 the sun stands at 0.43 of the width.
  return write_picture(path, encoder, format, width, height,
                       [](AVFrame& frame) { draw(frame, 0.4); });
}

}  // namespace

// Stops at the first failure and leaves the files written before it in place.
Result<void> write_works_media(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The error code decides, not the return value, which is also false when the folder already
  // exists.
  if (error) return support::fail(folder.string() + ": " + error.message());
  KELBO_TRY(writePicture(folder / "still.png", "png", AV_PIX_FMT_RGB24, 640, 480));
  KELBO_TRY(writePicture(folder / "large.jpg", "mjpeg", AV_PIX_FMT_YUVJ420P, 4000, 3000));
  KELBO_TRY(writePicture(folder / "cover.jpg", "mjpeg", AV_PIX_FMT_YUVJ420P, 720, 720));
  KELBO_TRY(writeGif(folder / "animated.gif", 240, 12));
  KELBO_TRY(writeMovie(folder / "movie-720p.mp4", 1280, 720, 60));
  KELBO_TRY(writeMovie(folder / "clip.mp4", 480, 480, 45));
  return {};
}

}  // namespace sample_content

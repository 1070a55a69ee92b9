/*
 * Renders one idle loop of the character over white as a silent movie, and its first frame as a
 * JPEG poster. write_login_loop() plans the clips from a fixed seed, takes the first loop and
 * hands it to writeMovie(). Movie and poster share fill(), so both are blended in the same way.
 */
#include "login_loop.h"

#include <algorithm>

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

// `picture` over white into a Y'CbCr 4:2:0 frame.
void fill(AVFrame& frame, const Image& picture) {
  // Colours are straight, not premultiplied, so each is weighted by alpha here: black at alpha 51
  // (a = 0.2) becomes 204, and alpha 0 gives pure white.
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      const double a = p[3] / 255.0;
      put_yuv420(frame, x, y, p[0] * a + 255 * (1 - a), p[1] * a + 255 * (1 - a),
                 p[2] * a + 255 * (1 - a));
    }
  }
}

// Returns a reference into the plan, which must outlive it and must contain a loop.
const ClipPlan& idleLoop(const Plan& plan) {
  return *std::find_if(plan.clips.begin(), plan.clips.end(),
                       [](const ClipPlan& clip) { return clip.loop(); });
}

Result<void> writeMovie(const std::filesystem::path& path, const Look& look, const ClipPlan& clip) {
  KELBO_ASSIGN_OR_RETURN(auto muxer, Muxer::open(path, "mp4"));
  KELBO_ASSIGN_OR_RETURN(auto video,
                         muxer->add("libx264", h264_pictures(kLoginLoopSide, kLoginLoopSide, kFps),
                                    {{"preset", "veryfast"}, {"crf", "24"}}));
  KELBO_TRY(muxer->start());
  KELBO_ASSIGN_OR_RETURN(auto frame,
                         picture_frame(path, AV_PIX_FMT_YUV420P, kLoginLoopSide, kLoginLoopSide));
  FrameDrawer drawer(look, kLoginLoopSide);
  for (uint32_t i = 0; i < clip.frames; ++i) {
    // The encoder may still hold a reference to the previous picture, so the buffer must be made
    // writable before it is drawn over.
    const int rc = av_frame_make_writable(frame.get());
    if (rc < 0) return av_failed(path, "Preparing a frame", rc);
    fill(*frame, drawer.draw(clip, i));
    frame->pts = i;
    KELBO_TRY(muxer->encode(video, frame.get()));
  }
  return muxer->finish();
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
  // A new drawer starts again at frame 0, the movie's opening picture.
  FrameDrawer drawer(look, kLoginLoopSide);
  const Image& poster = drawer.draw(clip, 0);
  return write_picture(folder / "LoginLoopPoster.jpg", "mjpeg", AV_PIX_FMT_YUVJ420P, kLoginLoopSide,
                       kLoginLoopSide, [&](AVFrame& frame) { fill(frame, poster); });
}

}  // namespace sample_content

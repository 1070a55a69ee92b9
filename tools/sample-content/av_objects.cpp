#include "av_objects.h"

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
  const int rc = av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) return av_failed(path, "Allocating a frame", rc);
  return frame;
}

Result<FramePtr> sound_frame(const std::filesystem::path& path, const AVCodecContext& codec) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return av_failed(path, "Allocating a frame", AVERROR(ENOMEM));
  frame->format = codec.sample_fmt;
  frame->sample_rate = codec.sample_rate;
  frame->nb_samples = codec.frame_size;
  int rc = av_channel_layout_copy(&frame->ch_layout, &codec.ch_layout);
  if (rc >= 0) rc = av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) return av_failed(path, "Allocating a frame", rc);
  return frame;
}

}  // namespace sample_content

#include "platform/media/ffmpeg_input.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/media/media_error.h"
#include "platform/media/media_test_support.h"

extern "C" {
#include <libavutil/log.h>
}

namespace platform::media {
namespace {

using testing::MediaScratch;

// Everything FFmpeg reports while it lives, whatever the log level.
class FfmpegLog {
 public:
  FfmpegLog() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    av_log_set_callback(&FfmpegLog::take);
  }
  ~FfmpegLog() { av_log_set_callback(av_log_default_callback); }

  // The lines that contain `part`.
  std::string linesWith(const std::string& part) const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_)
      if (line.find(part) != std::string::npos) text += line;
    return text;
  }

 private:
  static void take(void*, int, const char* format, va_list arguments) {
    char line[1024];
    vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
};

// A stop that comes at any moment of the open ends it, or lets it finish,
// without FFmpeg taking the streams it had not probed yet for streams it
// cannot read.
TEST(InputFile, AStopDuringTheOpenLeavesNoProbeCutShort) {
  const MediaScratch scratch;
  const std::string clip = scratch.clip("clip.mp4", 24, 64);
  const std::vector<float> tone(4800, 0.25f);
  const std::string withSound =
      scratch.withOwnAudio("sound.mp4", clip, scratch.sound("tone.m4a", tone));
  ASSERT_FALSE(withSound.empty()) << "no ffmpeg program";
  for (const std::string& path : {clip, withSound}) {
    for (int stopAt = 1; stopAt <= 40; ++stopAt) {
      SCOPED_TRACE(path + ", stopped at check " + std::to_string(stopAt));
      const FfmpegLog log;
      int checks = 0;
      try {
        const InputFile input = InputFile::open(path, "", [&] { return ++checks >= stopAt; });
        EXPECT_NE(input.firstStream(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_GT(input.firstStream(AVMEDIA_TYPE_VIDEO)->codecpar->format, AV_PIX_FMT_NONE);
      } catch (const MediaError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
      }
      EXPECT_EQ(log.linesWith("codec parameters"), "");
    }
  }
}

}  // namespace
}  // namespace platform::media

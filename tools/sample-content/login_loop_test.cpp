// The sign-in hero clip read back through FFmpeg's demuxers: a silent H.264
// movie of at most 640 × 640 and a poster of the same size.
#include "login_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace sample_content {
namespace {

struct Stream {
  std::string codec;
  int width = 0;
  int height = 0;
  int64_t frames = 0;

  bool operator==(const Stream&) const = default;
};

std::vector<Stream> probe(const std::filesystem::path& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return {};
  std::vector<Stream> streams;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* p = format->streams[i]->codecpar;
      streams.push_back(
          {avcodec_get_name(p->codec_id), p->width, p->height, format->streams[i]->nb_frames});
    }
  }
  avformat_close_input(&format);
  return streams;
}

TEST(LoginLoopTest, WritesASilentLoopAndItsPoster) {
  std::string pattern = (std::filesystem::temp_directory_path() / "login-loop-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path folder = pattern;
  const auto written = write_login_loop(folder);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(probe(folder / "LoginLoop.mp4"),
            (std::vector<Stream>{{"h264", kLoginLoopSide, kLoginLoopSide, 48}}));
  EXPECT_EQ(probe(folder / "LoginLoopPoster.jpg"),
            (std::vector<Stream>{{"mjpeg", kLoginLoopSide, kLoginLoopSide, 0}}));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sample_content

// The works media read back through FFmpeg's demuxers: each file has the
// format, codecs, size and length it promises.
#include "works_media.h"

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
};

std::vector<Stream> probe(const std::filesystem::path& file, double* seconds) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return {};
  std::vector<Stream> streams;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* p = format->streams[i]->codecpar;
      streams.push_back({avcodec_get_name(p->codec_id), p->width, p->height});
    }
    *seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
  }
  avformat_close_input(&format);
  return streams;
}

TEST(WorksMediaTest, EveryFileIsWhatItsNameSays) {
  std::string pattern = (std::filesystem::temp_directory_path() / "works-media-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path folder = pattern;
  const auto written = write_works_media(folder);
  ASSERT_TRUE(written.ok()) << written.error();

  struct Case {
    const char* file;
    std::vector<Stream> streams;
    double seconds;
  };
  const Case cases[] = {
      {"still.png", {{"png", 640, 480}}, 0},
      {"large.jpg", {{"mjpeg", 4000, 3000}}, 0},
      {"cover.jpg", {{"mjpeg", 720, 720}}, 0},
      {"animated.gif", {{"gif", 240, 240}}, 1.2},
      {"movie-720p.mp4", {{"h264", 1280, 720}, {"aac", 0, 0}}, 2.0},
      {"clip.mp4", {{"h264", 480, 480}, {"aac", 0, 0}}, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    double seconds = 0;
    const auto streams = probe(folder / c.file, &seconds);
    ASSERT_EQ(streams.size(), c.streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      EXPECT_EQ(streams[i].codec, c.streams[i].codec);
      EXPECT_EQ(streams[i].width, c.streams[i].width);
      EXPECT_EQ(streams[i].height, c.streams[i].height);
    }
    if (c.seconds > 0) {
      EXPECT_NEAR(seconds, c.seconds, 0.1);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sample_content

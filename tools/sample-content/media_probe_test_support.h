// For the tests of the media writers: what FFmpeg's demuxers read back
// from a written file, and a temporary folder to write into.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace sample_content::testing {

struct ProbedStream {
  std::string codec;
  int width = 0;
  int height = 0;
  int64_t frames = 0;  // 0 where the container does not say

  bool operator==(const ProbedStream&) const = default;
};

struct Probed {
  std::vector<ProbedStream> streams;  // none when the file cannot be read
  double seconds = 0;                 // 0 where the container does not say
};

inline Probed probe(const std::filesystem::path& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return {};
  Probed probed;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* p = format->streams[i]->codecpar;
      probed.streams.push_back(
          {avcodec_get_name(p->codec_id), p->width, p->height, format->streams[i]->nb_frames});
    }
    if (format->duration > 0) probed.seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
  }
  avformat_close_input(&format);
  return probed;
}

// A fresh folder under the system's temporary one, removed with its files
// at the end of the test.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path = pattern;
    EXPECT_FALSE(path.empty()) << "cannot make a folder like " << pattern;
  }
  ~ScratchFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path path;
};

}  // namespace sample_content::testing

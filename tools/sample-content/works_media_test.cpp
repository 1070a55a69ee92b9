// The works media read back through FFmpeg's demuxers: each file has the
// format, codecs, size and length it promises.
#include "works_media.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_probe_test_support.h"

namespace sample_content {
namespace {

// Writes the whole set once into a scratch folder, then compares each file's streams, in order,
// with a table.
TEST(WorksMediaTest, EveryFileIsWhatItsNameSays) {
  const testing::ScratchFolder folder("works-media");
  ASSERT_FALSE(folder.path.empty());
  const auto written = write_works_media(folder.path);
  ASSERT_TRUE(written.ok()) << written.error();

  struct Case {
    const char* file;
    std::vector<testing::ProbedStream> streams;
    double seconds;
  };
  // Lengths follow from frames over rate: 12 / 10, 60 / 30 and 45 / 30. An audio stream is
  // expected to report a size of 0 by 0.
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
    const auto [streams, seconds] = testing::probe(folder.path / c.file);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // `i`.
    ASSERT_EQ(streams.size(), c.streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      EXPECT_EQ(streams[i].codec, c.streams[i].codec);
      EXPECT_EQ(streams[i].width, c.streams[i].width);
      EXPECT_EQ(streams[i].height, c.streams[i].height);
    }
    // Stills carry 0 here, which skips the length check.
    if (c.seconds > 0) {
      EXPECT_NEAR(seconds, c.seconds, 0.1);
    }
  }
}

}  // namespace
}  // namespace sample_content

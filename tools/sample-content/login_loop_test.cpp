// The sign-in hero clip read back through FFmpeg's demuxers: a silent H.264
// movie of at most 640 × 640 and a poster of the same size.
#include "login_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_probe_test_support.h"

namespace sample_content {
namespace {

using testing::probe;
using testing::ProbedStream;

TEST(LoginLoopTest, WritesASilentLoopAndItsPoster) {
  const testing::ScratchFolder folder("login-loop");
  ASSERT_FALSE(folder.path.empty());
  const auto written = write_login_loop(folder.path);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(probe(folder.path / "LoginLoop.mp4").streams,
            (std::vector<ProbedStream>{{"h264", kLoginLoopSide, kLoginLoopSide, 48}}));
  EXPECT_EQ(probe(folder.path / "LoginLoopPoster.jpg").streams,
            (std::vector<ProbedStream>{{"mjpeg", kLoginLoopSide, kLoginLoopSide, 0}}));
}

}  // namespace
}  // namespace sample_content

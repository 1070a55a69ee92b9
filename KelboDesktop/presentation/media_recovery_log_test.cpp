#include "presentation/media_recovery_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace presentation {
namespace {

TEST(MediaRecoveryLog, WritesTheStageAndAttemptLine) {
  std::vector<std::string> lines;
  MediaRecoveryLog::setSink([&](const std::string& line) { lines.push_back(line); });
  MediaRecoveryLog::record("no_frame_resume");
  MediaRecoveryLog::record("session_failed", 3);
  MediaRecoveryLog::setSink({});
  MediaRecoveryLog::record("after");
  EXPECT_EQ(lines, (std::vector<std::string>{"stage=no_frame_resume attempt=0",
                                             "stage=session_failed attempt=3"}));
}

}  // namespace
}  // namespace presentation

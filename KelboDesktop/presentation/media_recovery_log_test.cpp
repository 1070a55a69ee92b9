/*
 * Captures the log's lines through a sink and compares them with the exact text expected, covering
 * the default attempt, field order and control characters.
 */
#include "presentation/media_recovery_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace presentation {
namespace {

TEST(MediaRecoveryLog, WritesTheStageTheAttemptAndTheFieldsOnOneLine) {
  std::vector<std::string> lines;
  MediaRecoveryLog::setSink([&](const std::string& line) { lines.push_back(line); });
  MediaRecoveryLog::record("no_frame_resume");
  MediaRecoveryLog::record("retry", 3);
  MediaRecoveryLog::failure("session_failed", 1,
                            {{"pet", "102"}, {"error", "Bad file\nsecond line\tand a tab"}});
  // The sink refers to the local vector, so it must be removed before the test returns; "after"
  // must then be missing from the lines.
  MediaRecoveryLog::setSink({});
  MediaRecoveryLog::record("after");
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "stage=no_frame_resume attempt=0", "stage=retry attempt=3",
                "stage=session_failed attempt=1 pet=102 error=Bad file second line and a tab"}));
}

}  // namespace
}  // namespace presentation

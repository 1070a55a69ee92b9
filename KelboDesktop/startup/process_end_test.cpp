#include "app-base/process_end.h"

#include <gtest/gtest.h>

#include <QMediaDevices>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/media/qt_audio_output.h"
#include "testing/event_loop.h"

namespace app_base {
namespace {

using namespace std::chrono_literals;

// A stream still open when the process ends, where the sound backend's own
// teardown at exit fails most often; a line is left in the buffer of a
// standard stream.
[[noreturn]] void endWhilePlaying() {
  testing_support::runUntil([] { return !QMediaDevices::defaultAudioOutput().isNull(); });
  platform::media::QtAudioOutput output;
  if (!output.start()) std::_Exit(9);
  const std::vector<int16_t> silence(4800 * 2);
  testing_support::runUntil(
      [&] {
        output.write(silence.data(), silence.size() / 2);
        return false;
      },
      100ms);
  std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
  std::fputs("played, then ended", stderr);
  endProcess(3);
}

// Each end is a process of its own, so that every one connects to the
// sound server afresh; a teardown that fails one time in twenty shows in
// a few dozen.
TEST(ProcessEnd, EndsWithItsCodeAndItsOutputWhileSoundPlays) {
  if (!qEnvironmentVariableIsSet("KELBO_TEST_MONITOR")) GTEST_SKIP() << "no private sound server";
  for (int end = 0; end < 30; ++end) {
    EXPECT_EXIT(endWhilePlaying(), testing::ExitedWithCode(3), "played, then ended")
        << "end " << end;
  }
}

}  // namespace
}  // namespace app_base

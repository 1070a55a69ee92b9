#include "platform/media/qt_audio_output.h"

#include <gtest/gtest.h>

#include <QMediaDevices>

#include <filesystem>

#include <cmath>

#include "platform/media/media_test_support.h"
#include "platform/media/player_item_notifications.h"

namespace platform::media {
namespace {

using testing::MediaScratch;

// Plays a one-second tone at `volume` (muted or not) through the default
// device in real time, and returns the level (root mean square) of what
// the sink's monitor recorded meanwhile, silence left out.
double playedLevel(const std::string& clip, const std::string& sound, float volume, bool muted) {
  const std::string monitor = qEnvironmentVariable("KELBO_TEST_MONITOR").toStdString();
  const auto before = std::filesystem::file_size(monitor);
  QueuePlayer player;
  player.setVolume(volume);
  player.setMuted(muted);
  MediaComposition composition = testing::pictureOnly(clip);
  composition.audio = AudioPlacement{sound, "mp4", 0, 0, kCompositionTimescale};
  auto item = std::make_shared<PlayerItem>(composition);
  bool ended = false;
  QObject context;
  QObject::connect(&PlayerItemNotifications::shared(), &PlayerItemNotifications::playedToEnd,
                   &context, [&](PlayerItem* done) { ended = ended || done == item.get(); });
  player.insert(item);
  EXPECT_TRUE(
      testing_support::runUntil([&] { return item->status() == PlayerItem::Status::readyToPlay; }));
  player.play();
  // While the clip with sound plays, the device's position paces it.
  bool paced = false;
  EXPECT_TRUE(testing_support::runUntil([&] {
    paced = paced || player.pacedBySound();
    return ended;
  }));
  EXPECT_TRUE(paced);
  // The monitor runs behind the device: wait until it has seen the whole
  // second and a little more.
  const uintmax_t enough = 48000 * 4 * 6 / 5;
  EXPECT_TRUE(testing_support::runUntil(
      [&] { return std::filesystem::file_size(monitor) - before >= enough; },
      std::chrono::seconds(5)));
  const std::string bytes = MediaScratch::read(monitor).substr(before);
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
  const size_t count = bytes.size() / sizeof(int16_t);
  EXPECT_GT(count, 48000u);
  // Gaps a busy machine leaves in the stream are exact silence: they count
  // for nothing, where a level over a span of time would fall with them.
  double sum = 0;
  size_t sounding = 0;
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] == 0) continue;
    sum += std::pow(samples[i] / 32768.0, 2);
    ++sounding;
  }
  return sounding == 0 ? 0 : std::sqrt(sum / static_cast<double>(sounding));
}

TEST(QtAudioOutput, PlaysThroughTheSoundServerAtTheSetVolume) {
  if (!qEnvironmentVariableIsSet("KELBO_TEST_MONITOR")) GTEST_SKIP() << "no private sound server";
  // Qt finds the server's devices shortly after start.
  ASSERT_TRUE(
      testing_support::runUntil([] { return !QMediaDevices::defaultAudioOutput().isNull(); }));
  const MediaScratch files;
  const std::string clip = files.clip("clip.mp4", 24);
  const std::string sound = files.sound("tone.m4a", sample_content::tone(1.0, 440, 0.5));
  // Muted first: the process's first stream starts late on this server,
  // which would cut the first tone short.
  EXPECT_LT(playedLevel(clip, sound, 0.5f, true), 0.001);
  // A sine of amplitude 0.5 has a level of 0.354.
  EXPECT_NEAR(playedLevel(clip, sound, 0.5f, false), 0.177, 0.03);
}

}  // namespace
}  // namespace platform::media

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
// device in real time, and returns the level (root mean square) of the
// loudest half second the sink's monitor recorded meanwhile.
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
  const size_t window = 48000;
  double best = 0;
  for (size_t start = 0; start + window <= count; start += window / 4) {
    double sum = 0;
    for (size_t i = start; i < start + window; ++i) sum += std::pow(samples[i] / 32768.0, 2);
    best = std::max(best, std::sqrt(sum / window));
  }
  return best;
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

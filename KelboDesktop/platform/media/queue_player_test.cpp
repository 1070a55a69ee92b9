#include "platform/media/queue_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_test_support.h"
#include "platform/media/open_movie_shelf.h"
#include "platform/media/player_item_notifications.h"
#include "platform/media/qt_audio_output.h"

namespace platform::media {
namespace {

using testing::MediaScratch;
using testing::pictureOnly;
using testing::playUntil;
namespace fs = std::filesystem;

// What a renderer saw and what the notifications said, per step.
struct Watch {
  struct Shown {
    PlayerItem* item;
    uint32_t index;
    int step;
  };
  std::vector<Shown> shown;
  // From each frame shown to the next one decoded ahead, when there is one.
  std::vector<double> aheadGaps;
  std::vector<std::pair<std::string, PlayerItem*>> ends;
  // What the player followed said of its own items' ends.
  std::vector<std::pair<std::string, PlayerItem*>> playerEnds;
  std::map<PlayerItem*, std::shared_ptr<PlayerItemVideoOutput>> outputs;
  int step = 0;
  QObject context;

  Watch() {
    auto& notifications = PlayerItemNotifications::shared();
    QObject::connect(&notifications, &PlayerItemNotifications::playedToEnd, &context,
                     [this](PlayerItem* item) { ends.emplace_back("ended", item); });
    QObject::connect(&notifications, &PlayerItemNotifications::failedToPlayToEnd, &context,
                     [this](PlayerItem* item) { ends.emplace_back("failed", item); });
  }
  void follow(QueuePlayer& player) {
    QObject::connect(&player, &QueuePlayer::itemEnded, &context,
                     [this](PlayerItem* item, bool failed) {
                       // Before the process-wide announcement.
                       EXPECT_EQ(playerEnds.size(), ends.size());
                       playerEnds.emplace_back(failed ? "failed" : "ended", item);
                     });
  }
  std::shared_ptr<PlayerItem> item(const MediaComposition& composition,
                                   PlayerItem::Options options = {}) {
    auto made = std::make_shared<PlayerItem>(composition, options);
    outputs[made.get()] = std::make_shared<PlayerItemVideoOutput>();
    made->addOutput(outputs[made.get()]);
    return made;
  }
  // A renderer's tick: the newest frame of the current item, once.
  void pull(QueuePlayer& player) {
    ++step;
    PlayerItem* current = player.currentItem();
    if (!current) return;
    auto& output = outputs.at(current);
    const double time = output->itemTime(player.clock().now());
    if (!output->hasNewFrame(time)) return;
    const VideoFramePtr frame = output->copyFrame(time);
    shown.push_back({current, testing::frameIndex(*frame), step});
    if (const auto next = output->nextFrameTime()) aheadGaps.push_back(*next - frame->time());
  }
};

TEST(QueuePlayer, PlaysClipsBackToBackShowingEveryFrameOnceWithoutAGap) {
  const MediaScratch scratch;
  const uint32_t lengths[] = {5, 7, 6};
  ManualHostClock clock(100);
  auto capture = std::make_shared<CaptureAudioOutput>();
  QueuePlayer player(capture, clock);
  Watch watch;
  watch.follow(player);
  std::vector<std::shared_ptr<PlayerItem>> items;
  for (const uint32_t frames : lengths) {
    items.push_back(
        watch.item(pictureOnly(scratch.clip("clip" + std::to_string(frames) + ".mp4", frames))));
    ASSERT_TRUE(player.canInsert(*items.back()));
    player.insert(items.back());
    EXPECT_FALSE(player.canInsert(*items.back()));
  }
  ASSERT_EQ(player.currentItem(), items[0].get());

  ASSERT_TRUE(playUntil(
      player, clock, 1.0 / 48, [&] { return watch.ends.size() == 3; }, 2000,
      [&] { watch.pull(player); }));

  // Each frame once, in order; a new frame every second step (24 frames a
  // second on 48 steps a second), across the clip boundaries too.
  std::vector<std::pair<PlayerItem*, uint32_t>> expected, seen;
  for (size_t clip = 0; clip < items.size(); ++clip)
    for (uint32_t index = 0; index < lengths[clip]; ++index)
      expected.emplace_back(items[clip].get(), index);
  for (const auto& shown : watch.shown) seen.emplace_back(shown.item, shown.index);
  EXPECT_EQ(seen, expected);
  for (size_t i = 1; i < watch.shown.size(); ++i)
    EXPECT_EQ(watch.shown[i].step - watch.shown[i - 1].step, 2) << "frame " << i;
  // The frame decoded ahead of the one shown is the next of its clip.
  ASSERT_FALSE(watch.aheadGaps.empty());
  for (const double gap : watch.aheadGaps) EXPECT_NEAR(gap, 1.0 / 24, 1e-3);
  const std::vector<std::pair<std::string, PlayerItem*>> ends = {
      {"ended", items[0].get()}, {"ended", items[1].get()}, {"ended", items[2].get()}};
  EXPECT_EQ(watch.ends, ends);
  EXPECT_EQ(watch.playerEnds, ends);
  EXPECT_EQ(player.currentItem(), nullptr);
  for (const auto& item : items) EXPECT_EQ(item->player(), nullptr);
  // No sound in these clips: no device was opened for them.
  EXPECT_EQ(capture->starts(), 0);
}

// With no sound to write, the player wakes when the next frame is due
// rather than every 10 ms, though the clip has sound when no device is
// open; with a device open for a clip with sound it keeps feeding it.
TEST(QueuePlayer, WithNothingToHearTicksOncePerFrame) {
  const MediaScratch scratch;
  const std::string clip = scratch.clip("clip24.mp4", 24);
  MediaComposition withSound = pictureOnly(clip);
  withSound.audio = AudioPlacement{scratch.sound("tone.m4a", sample_content::tone(1.0, 440, 0.5)),
                                   "mp4", 0, 0, kCompositionTimescale};
  const struct {
    const char* name;
    std::shared_ptr<AudioOutput> output;
    MediaComposition composition;
    int interval;
  } cases[] = {
      {"no device", std::make_shared<NoAudioOutput>(), pictureOnly(clip), 42},
      {"no device, a clip with sound", std::make_shared<NoAudioOutput>(), withSound, 42},
      {"a device open", std::make_shared<CaptureAudioOutput>(), withSound, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualHostClock clock(100);
    QueuePlayer player(c.output, clock);
    auto item = std::make_shared<PlayerItem>(c.composition);
    player.insert(item);
    // A quarter of a second, on the sixth frame's start: the seventh is
    // due a frame (41.7 ms) later.
    playUntil(
        player, clock, 1.0 / 96, [] { return false; }, 24);
    // The interval is set when the player ticks; a decoder still short of
    // the seventh frame then (a busy machine) would have it poll sooner.
    ASSERT_TRUE(testing_support::runUntil([&] { return item->nextFrameTime().has_value(); }));
    player.tick();
    EXPECT_EQ(player.tickInterval(), std::chrono::milliseconds(c.interval));
  }
}

TEST(QueuePlayer, DecodesTheOfflineSeedsClipsGapFree) {
  const fs::path assets = fs::path(KELBO_RESOURCE_DIR) / "OfflineSeed" / "assets";
  ManualHostClock clock;
  QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
  Watch watch;
  std::vector<std::shared_ptr<PlayerItem>> items;
  int frames = 0;
  for (const auto& folder : fs::directory_iterator(assets)) {
    const std::string video = (folder.path() / "video.mp4").string();
    frames += static_cast<int>(std::lround(*MediaAsset::load(video, "", {}).videoDuration * 24));
    items.push_back(watch.item(pictureOnly(video)));
  }
  ASSERT_EQ(items.size(), 6u);
  size_t next = 0;
  // Never more than three queued, as playback keeps it.
  const auto refill = [&] {
    while (next < items.size() && player.items().size() < 3) player.insert(items[next++]);
  };
  refill();
  ASSERT_TRUE(playUntil(
      player, clock, 1.0 / 48, [&] { return watch.ends.size() == 6; }, 20000,
      [&] {
        watch.pull(player);
        refill();
      }));
  EXPECT_EQ(static_cast<int>(watch.shown.size()), frames);
  for (size_t i = 1; i < watch.shown.size(); ++i)
    EXPECT_EQ(watch.shown[i].step - watch.shown[i - 1].step, 2) << "frame " << i;
  for (const auto& end : watch.ends) EXPECT_EQ(end.first, "ended");
}

TEST(QueuePlayer, AStalledDecoderStallsTheTimelineUntilItGoesOn) {
  const MediaScratch scratch;
  ManualHostClock clock;
  QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
  Watch watch;
  auto item = watch.item(pictureOnly(scratch.clip("long.mp4", 24)));
  player.insert(item);
  ASSERT_TRUE(testing::settleItem(*item));
  item->pauseDecodingForTesting(true);
  player.play();
  watch.pull(player);
  for (int i = 0; i < 48; ++i) {
    clock.advance(1.0 / 24);
    player.tick();
    watch.pull(player);
  }
  // Only what was decoded before the pause played; time stood still after.
  EXPECT_LE(watch.shown.size(), 6u);
  const double stalledAt = player.itemTime(*item, clock.now());
  EXPECT_LT(stalledAt, 0.3);
  item->pauseDecodingForTesting(false);
  ASSERT_TRUE(playUntil(
      player, clock, 1.0 / 48, [&] { return !watch.ends.empty(); }, 500,
      [&] { watch.pull(player); }));
  EXPECT_EQ(watch.shown.size(), 24u);
  EXPECT_EQ(watch.ends.front().first, "ended");
}

// A waiting item holds its first frame only, and fills its queue once the
// item before it is about to end: the change never waits for a decoder
// woken only when its clip starts.
TEST(QueuePlayer, AnItemDecodesAheadOnlyOnceItPlaysOrIsAboutTo) {
  const MediaScratch scratch;
  ManualHostClock clock;
  QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
  Watch watch;
  auto first = watch.item(pictureOnly(scratch.clip("first.mp4", 12)));
  auto next = watch.item(pictureOnly(scratch.clip("next.mp4", 12)));
  player.insert(first);
  player.insert(next);
  ASSERT_TRUE(testing::settleItem(*first));
  ASSERT_TRUE(testing::settleItem(*next));
  // Time enough for a decode thread to fill a queue of four many times.
  testing_support::runUntil([] { return false; }, std::chrono::milliseconds(300));
  const double frame = 1.0 / 24;
  for (const auto& item : {first, next}) EXPECT_NEAR(item->bufferedUntil(), frame, 1e-6);

  player.play();
  watch.pull(player);
  const auto decodedAhead = [&] { return first->bufferedUntil() >= 5 * frame - 1e-6; };
  EXPECT_TRUE(testing_support::runUntil(decodedAhead));
  EXPECT_NEAR(next->bufferedUntil(), frame, 1e-6);

  // Three frames before the first's end (of 12), the next decodes its
  // queue (four frames) ahead while the first still plays; eight before,
  // not yet.
  clock.advance(4 * frame);
  player.tick();
  EXPECT_TRUE(
      testing_support::runUntil([&] { return first->bufferedUntil() >= 9 * frame - 1e-6; }));
  EXPECT_NEAR(next->bufferedUntil(), frame, 1e-6);
  clock.advance(5 * frame);
  player.tick();
  ASSERT_EQ(player.currentItem(), first.get());
  EXPECT_TRUE(testing_support::runUntil([&] { return next->bufferedUntil() >= 4 * frame - 1e-6; }));
  EXPECT_EQ(player.currentItem(), first.get());
}

// A waiting item keeps its decoder open with its first frame decoded, and
// plays on from that frame when its turn comes: each frame once, wherever
// in the movie the item starts.
TEST(QueuePlayer, AWaitingItemKeepsItsDecoderAndPlaysOnFromItsFirstFrame) {
  const MediaScratch scratch;
  const std::string firstClip = scratch.clip("first.mp4", 6);
  const std::string nextClip = scratch.clip("next.mp4", 12);
  const struct {
    const char* name;
    double start;
    uint32_t firstIndex;
  } cases[] = {
      {"from the start", 0, 0},
      {"between two frames", 5.5 / 24, 5},
      {"on a frame", 6.0 / 24, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualHostClock clock;
    QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
    Watch watch;
    auto first = watch.item(pictureOnly(firstClip));
    PlayerItem::Options options;
    options.start = c.start;
    auto next = watch.item(pictureOnly(nextClip), options);
    player.insert(first);
    player.insert(next);
    ASSERT_TRUE(testing::settleItem(*first));
    ASSERT_TRUE(testing::settleItem(*next));
    EXPECT_TRUE(first->decoderOpen() && next->decoderOpen());

    ASSERT_TRUE(playUntil(
        player, clock, 1.0 / 48, [&] { return watch.ends.size() == 2; }, 2000,
        [&] { watch.pull(player); }));
    std::vector<std::pair<PlayerItem*, uint32_t>> expected, seen;
    for (uint32_t index = 0; index < 6; ++index) expected.emplace_back(first.get(), index);
    for (uint32_t index = c.firstIndex; index < 12; ++index)
      expected.emplace_back(next.get(), index);
    for (const auto& shown : watch.shown) seen.emplace_back(shown.item, shown.index);
    EXPECT_EQ(seen, expected);
    // An ended item's decoder closes on its own thread after the end is told.
    EXPECT_TRUE(testing_support::runUntil([&] { return !next->decoderOpen(); }));
  }
}

// A movie is opened once, by loading its asset: the first item plays it as
// loading left it on the shelf, an item that decoded it to the end leaves
// it there, and the next item of that movie plays it from its start (here
// its file is gone from the first item on, and the item that left it too);
// an item of another movie opens its own.
TEST(QueuePlayer, AnItemPlaysTheMovieAnEndedItemLeftOnItsShelf) {
  const MediaScratch scratch;
  const std::string loop = scratch.clip("loop.mp4", 6);
  const std::string other = scratch.clip("other.mp4", 4);
  ManualHostClock clock;
  QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
  Watch watch;
  PlayerItem::Options options;
  options.shelf = MediaAsset::load(loop, "", {}).openVideo;
  ASSERT_TRUE(options.shelf);
  fs::remove(loop);
  const auto playAlone = [&](const std::string& path) {
    auto item = watch.item(pictureOnly(path), options);
    player.insert(item);
    const size_t ends = watch.ends.size() + 1;
    const size_t from = watch.shown.size();
    EXPECT_TRUE(playUntil(
        player, clock, 1.0 / 48, [&] { return watch.ends.size() == ends; }, 2000,
        [&] { watch.pull(player); }));
    EXPECT_TRUE(testing_support::runUntil([&] { return !item->decoderOpen(); }));
    std::vector<uint32_t> shown;
    for (size_t i = from; i < watch.shown.size(); ++i) shown.push_back(watch.shown[i].index);
    return std::make_pair(watch.ends.back().first, shown);
  };
  using Played = std::pair<std::string, std::vector<uint32_t>>;
  EXPECT_EQ(playAlone(loop), Played("ended", {0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(playAlone(loop), Played("ended", {0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(playAlone(loop), Played("ended", {0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(playAlone(other), Played("ended", {0, 1, 2, 3}));
}

TEST(QueuePlayer, BrokenFilesFailTheirItemAndPlayMovesOn) {
  const MediaScratch scratch;
  const std::string good = scratch.clip("good.mp4", 12);
  const struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"not video", scratch.text("notes.mp4", "plain words, no pictures")},
      {"truncated", scratch.truncated("cut.mp4", good, 0.5)},
      {"empty", scratch.text("empty.mp4", "")},
      {"damaged picture data", scratch.damaged("noise.mp4", good, 900, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualHostClock clock;
    QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
    Watch watch;
    watch.follow(player);
    auto broken = watch.item(pictureOnly(c.path));
    auto next = watch.item(pictureOnly(good));
    player.insert(broken);
    player.insert(next);
    ASSERT_TRUE(playUntil(
        player, clock, 1.0 / 24,
        [&] { return !watch.ends.empty() && watch.ends.back().second == next.get(); }, 500,
        [&] { watch.pull(player); }));
    ASSERT_EQ(watch.ends.size(), 2u);
    EXPECT_EQ(watch.ends[0].second, broken.get());
    EXPECT_EQ(watch.ends[1], std::make_pair(std::string("ended"), next.get()));
    EXPECT_EQ(watch.playerEnds, watch.ends);
    // A failed end says why.
    EXPECT_EQ(broken->decodingError().empty(), watch.ends[0].first == "ended");
    if (broken->status() == PlayerItem::Status::failed) {
      EXPECT_EQ(watch.ends[0].first, "failed");
      EXPECT_FALSE(broken->error().empty());
      EXPECT_FALSE(player.canInsert(*broken));
    }
    EXPECT_EQ(player.status(), QueuePlayer::Status::readyToPlay);
  }
}

TEST(QueuePlayer, RemovingTheCurrentItemMovesOnAndAFailedPlayerTakesNothing) {
  const MediaScratch scratch;
  ManualHostClock clock;
  QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
  std::vector<PlayerItem*> changes;
  QObject::connect(&player, &QueuePlayer::currentItemChanged, &player,
                   [&](PlayerItem* item) { changes.push_back(item); });
  auto first = std::make_shared<PlayerItem>(pictureOnly(scratch.clip("a.mp4", 4)));
  auto second = std::make_shared<PlayerItem>(pictureOnly(scratch.clip("b.mp4", 4)));
  player.insert(first);
  player.insert(second);
  player.remove(first.get());
  EXPECT_EQ(player.currentItem(), second.get());
  EXPECT_EQ(first->player(), nullptr);
  EXPECT_TRUE(player.canInsert(*first));
  EXPECT_EQ(changes, (std::vector<PlayerItem*>{first.get(), second.get()}));
  player.removeAllItems();
  EXPECT_EQ(player.currentItem(), nullptr);

  std::vector<QueuePlayer::Status> statuses;
  QObject::connect(&player, &QueuePlayer::statusChanged, &player,
                   [&](QueuePlayer::Status status) { statuses.push_back(status); });
  player.failForTesting("Decoder lost");
  EXPECT_EQ(statuses, std::vector<QueuePlayer::Status>{QueuePlayer::Status::failed});
  EXPECT_EQ(player.error(), "Decoder lost");
  EXPECT_FALSE(player.canInsert(*first));
}

TEST(QueuePlayer, PlacesTheSoundOnThePicturesTimeline) {
  const MediaScratch scratch;
  // Half a second quiet, half a second loud: which part plays shows in the
  // level.
  std::vector<float> samples = sample_content::tone(0.5, 440, 0.1);
  const auto loud = sample_content::tone(0.5, 440, 0.8);
  samples.insert(samples.end(), loud.begin(), loud.end());
  const std::string sound = scratch.sound("steps.m4a", samples);
  AudioPlacement placement{sound, "mp4", kCompositionTimescale / 4, kCompositionTimescale / 2,
                           kCompositionTimescale / 2};
  ManualHostClock clock;
  auto capture = std::make_shared<CaptureAudioOutput>();
  QueuePlayer player(capture, clock);
  player.setVolume(0.5);
  Watch watch;
  auto item = watch.item({scratch.clip("one-second.mp4", 24), placement});
  player.insert(item);
  ASSERT_TRUE(playUntil(
      player, clock, 0.01, [&] { return !watch.ends.empty(); }, 500));
  const auto captured = capture->captured();
  ASSERT_NEAR(captured.size() / 2.0 / 48000, 1.0, 0.02);
  // Root mean square level between two times of the item.
  const auto level = [](const std::vector<int16_t>& sound, double from, double to) {
    double sum = 0;
    const size_t first = static_cast<size_t>(from * 48000) * 2;
    const size_t last = std::min(sound.size(), static_cast<size_t>(to * 48000) * 2);
    for (size_t i = first; i < last; ++i) sum += std::pow(sound[i] / 32768.0, 2);
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
  };
  EXPECT_LT(level(captured, 0.0, 0.24), 0.001);  // silence before the insertion
  // The loud half plays (the quiet half would be near 0.035), at half volume.
  EXPECT_GT(level(captured, 0.27, 0.73), 0.1);
  EXPECT_NEAR(level(captured, 0.27, 0.73), level(item->sound(), 0.27, 0.73) / 2, 0.002);
  EXPECT_LT(level(captured, 0.76, 0.99), 0.001);  // the length is used up
}

// A silent clip plays alone, then a clip with sound joins the queue, then
// silent clips follow: the device opens when the sound is queued, takes the
// sound where the pictures place it, and closes a second after it.
TEST(QueuePlayer, OpensTheSoundDeviceOnlyAroundItemsWithSound) {
  const MediaScratch scratch;
  const std::string sound = scratch.sound("tone.m4a", sample_content::tone(0.5, 440, 0.5));
  ManualHostClock clock;
  auto capture = std::make_shared<CaptureAudioOutput>();
  QueuePlayer player(capture, clock);
  Watch watch;
  const auto silentClip = [&](uint32_t frames) {
    return watch.item(pictureOnly(scratch.clip("clip" + std::to_string(frames) + ".mp4", frames)));
  };
  player.insert(silentClip(12));
  ASSERT_TRUE(playUntil(
      player, clock, 0.01,
      [&] { return player.itemTime(*player.currentItem(), clock.now()) >= 0.25; }, 500));
  EXPECT_EQ(capture->starts(), 0);
  const double openedAt = player.itemTime(*player.currentItem(), clock.now());
  player.insert(watch.item({scratch.clip("clip12.mp4", 12),
                            AudioPlacement{sound, "mp4", 0, 0, kCompositionTimescale / 2}}));
  player.insert(silentClip(24));
  player.insert(silentClip(48));
  player.tick();
  EXPECT_EQ(capture->starts(), 1);
  // Until a second after the sound's end (1.0 s), the device stays open.
  ASSERT_TRUE(playUntil(
      player, clock, 0.01, [&] { return watch.ends.size() == 3; }, 500));
  EXPECT_EQ(capture->stops(), 0);
  ASSERT_TRUE(playUntil(
      player, clock, 0.01, [&] { return watch.ends.size() == 4; }, 500));
  EXPECT_EQ(capture->starts(), 1);
  EXPECT_EQ(capture->stops(), 1);

  const auto captured = capture->captured();
  const auto loud = [&](double from, double to) {
    const auto first = captured.begin() + static_cast<ptrdiff_t>((from - openedAt) * 48000) * 2;
    const auto last = captured.begin() + static_cast<ptrdiff_t>((to - openedAt) * 48000) * 2;
    return std::count_if(first, last, [](int16_t s) { return std::abs(s) > 1000; }) > 0;
  };
  ASSERT_GE(captured.size() / 2.0 / 48000 + openedAt, 2.0 - 0.03);
  EXPECT_FALSE(loud(openedAt, 0.49));
  EXPECT_TRUE(loud(0.51, 0.99));
  EXPECT_FALSE(loud(1.01, 1.99));
}

// A device that counts what it played for a fifth of a second, then stops
// counting (a stalled sound server), and never refuses a sample.
class StallingOutput final : public AudioOutput {
 public:
  AudioFormat format() const override { return {}; }
  bool start() override { return true; }
  void suspend() override {}
  void resume() override {}
  void stop() override {}
  size_t writable() const override { return 48000; }
  size_t write(const int16_t*, size_t frames) override {
    written_ += frames;
    return frames;
  }
  std::optional<double> position() const override {
    return std::min(static_cast<double>(written_) / 48000, 0.2);
  }
  double lead() const override { return 0; }
  void setVolume(float) override {}
  bool failed() const override { return false; }

 private:
  size_t written_ = 0;
};

TEST(QueuePlayer, AStalledDeviceLetsTheClipPlayOnOnTheHostClock) {
  const MediaScratch scratch;
  const std::string sound = scratch.sound("tone.m4a", sample_content::tone(1.0, 440, 0.5));
  ManualHostClock clock;
  QueuePlayer player(std::make_shared<StallingOutput>(), clock);
  Watch watch;
  auto item = watch.item(
      {scratch.clip("clip.mp4", 24), AudioPlacement{sound, "mp4", 0, 0, kCompositionTimescale}});
  player.insert(item);
  bool paced = false;
  ASSERT_TRUE(playUntil(
      player, clock, 1.0 / 48, [&] { return !watch.ends.empty(); }, 500,
      [&] {
        watch.pull(player);
        paced = paced || player.pacedBySound();
      }));
  EXPECT_TRUE(paced);
  EXPECT_FALSE(player.pacedBySound());
  EXPECT_EQ(watch.ends.front().first, "ended");
  EXPECT_EQ(watch.shown.size(), 24u);
}

TEST(QueuePlayer, WithoutASoundDeviceAClipWithSoundStillPlaysToItsEnd) {
  if (qEnvironmentVariableIsSet("PULSE_SERVER")) GTEST_SKIP() << "a sound server is set up";
  const MediaScratch scratch;
  const std::string sound = scratch.sound("tone.m4a", sample_content::tone(0.5, 440, 0.5));
  ManualHostClock clock;
  QueuePlayer player(nullptr, clock);
  Watch watch;
  auto item = watch.item({scratch.clip("clip.mp4", 12),
                          AudioPlacement{sound, "mp4", 0, 0, kCompositionTimescale / 2}});
  player.insert(item);
  ASSERT_TRUE(playUntil(
      player, clock, 1.0 / 48, [&] { return !watch.ends.empty(); }, 500,
      [&] { watch.pull(player); }));
  EXPECT_EQ(watch.ends.front().first, "ended");
  EXPECT_EQ(watch.shown.size(), 12u);
}

TEST(QueuePlayer, AnnouncesRateVolumeAndMuteOnlyWhenTheyChange) {
  QueuePlayer player(std::make_shared<CaptureAudioOutput>());
  std::vector<std::string> heard;
  QObject::connect(&player, &QueuePlayer::rateChanged,
                   [&](double rate) { heard.push_back("rate " + std::to_string(rate)); });
  QObject::connect(&player, &QueuePlayer::volumeChanged,
                   [&](float volume) { heard.push_back("volume " + std::to_string(volume)); });
  QObject::connect(&player, &QueuePlayer::mutedChanged,
                   [&](bool muted) { heard.push_back(muted ? "muted" : "unmuted"); });
  player.setMuted(true);
  player.setMuted(true);
  player.setVolume(0.5f);
  player.setVolume(0.5f);
  player.setVolume(3);
  player.play();
  player.play();
  player.pause();
  player.setMuted(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"muted", "volume 0.500000", "volume 1.000000",
                                             "rate 1.000000", "rate 0.000000", "unmuted"}));
  EXPECT_EQ(player.rate(), 0);
}

}  // namespace
}  // namespace platform::media

/*
 * Prepares clips from small media files made in a scratch folder and checks the resulting
 * composition and, in two tests, the sound a player delivers from it. steps() gives each second of
 * audio its own loudness, play() captures what the device receives, and level() measures a stretch
 * of that, so a wrong offset shows up as a wrong level. The fixture also collects the recovery
 * log, which tells a clip that is silent by choice (no line) from one whose sound failed (one
 * line).
 */
#include "presentation/companion_media_asset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/media/media_test_support.h"
#include "presentation/media_recovery_log.h"
#include "presentation/playback_test_support.h"
#include "testing/event_loop.h"

namespace presentation {
namespace {

using platform::media::AudioPlacement;
using platform::media::CaptureAudioOutput;
using platform::media::kCompositionTimescale;
using platform::media::ManualHostClock;
using platform::media::PlayerItem;
using platform::media::QueuePlayer;
using platform::media::testing::MediaScratch;
using testing::resourceFor;
using testing_support::finish;

// Whole seconds of tone whose level tells the second: 0.1, 0.3, 0.5, ...
std::vector<float> steps(double seconds) {
  std::vector<float> samples;
  for (int second = 0; second < static_cast<int>(std::ceil(seconds)); ++second) {
    // The last part takes the remainder: 2.5 s gives 1 s at 0.1, 1 s at 0.3 and 0.5 s at 0.5.
    const double length = std::min(1.0, seconds - second);
    const auto part = sample_content::tone(length, 440, 0.1 + 0.2 * second);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return samples;
}

// Root mean square of one channel between two times, over the tone's
// level: about 0.1 + 0.2 s for audio second s, 0 for silence.
double level(const std::vector<int16_t>& sound, double from, double to) {
  double sum = 0;
  size_t count = 0;
  // The samples are interleaved stereo at 48 kHz, so 0.5 s starts at index 24000 * 2 = 48000.
  // Converting to a whole frame before doubling keeps the index even, and the step of 2 stays on
  // the first channel.
  for (size_t i = static_cast<size_t>(from * 48000) * 2;
       i < std::min(sound.size(), static_cast<size_t>(to * 48000) * 2); i += 2, ++count)
    sum += std::pow(sound[i] / 32768.0, 2);
  // A sine's mean square is half its squared peak, hence the factor 2: a tone at 0.3 has a mean
  // square of 0.045, and the root of 0.09 is 0.3 again. An empty stretch also gives 0, so silence
  // is only proved together with the captured length.
  return count ? std::sqrt(2 * sum / static_cast<double>(count)) : 0.0;
}

// Plays the asset to its end and returns what the device got.
std::vector<int16_t> play(const CompanionMediaAsset& media) {
  ManualHostClock clock;
  auto capture = std::make_shared<CaptureAudioOutput>();
  QueuePlayer player(capture, clock);
  auto item = std::make_shared<PlayerItem>(media.asset);
  player.insert(item);
  // A null current item means that the player has finished the only item in its queue.
  platform::media::testing::playUntil(
      player, clock, 1.0 / 48, [&] { return player.currentItem() == nullptr; }, 1000);
  return capture->captured();
}

class CompanionMediaAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MediaRecoveryLog::setSink([this](const std::string& line) { log_.push_back(line); });
  }
  // The sink holds a pointer to this fixture, so it must be removed before the fixture is
  // destroyed.
  void TearDown() override { MediaRecoveryLog::setSink({}); }

  CompanionMediaAsset prepare(const engine_bridge::LocalResource& resource,
                              bool includeAudio = true,
                              platform::async::CancellationToken token = {}) {
    // Waits for the task here, so the tests can use the result, or catch the exception, like that
    // of a plain call.
    return finish(CompanionMediaAsset::prepare(resource, includeAudio, token));
  }

  MediaScratch files_;
  std::vector<std::string> log_;
};

TEST_F(CompanionMediaAssetTest, PlacesTheSoundByItsOffsetAndCutsItToThePicture) {
  // The picture lasts 3 s. Offset 0.5 leaves 2.5 s of it for the 4 s sound, hence the length of
  // 5/2 timescales. Offset -1 skips the first of 2.5 s of sound and leaves 1.5 s, hence 3/2.
  // Offset 3 leaves no room at all, so no placement is expected.
  const std::string video = files_.clip("three-seconds.mp4", 72);
  const struct Case {
    const char* name;
    double offset;
    double audioSeconds;
    std::optional<AudioPlacement> placement;  // in seconds x timescale
    // (from, to, expected level) on the captured sound.
    std::vector<std::tuple<double, double, double>> levels;
  } cases[] = {
      {"a delayed start: silence first, then the sound from its start",
       0.5,
       4.0,
       AudioPlacement{"", "mp4", kCompositionTimescale / 2, 0, 5 * kCompositionTimescale / 2},
       {{0.0, 0.48, 0.0}, {0.55, 1.45, 0.1}, {1.55, 2.45, 0.3}, {2.55, 2.98, 0.5}}},
      {"an early start: the sound's first second is skipped and it ends early",
       -1.0,
       2.5,
       AudioPlacement{"", "mp4", 0, kCompositionTimescale, 3 * kCompositionTimescale / 2},
       {{0.02, 0.98, 0.3}, {1.02, 1.48, 0.5}, {1.55, 2.98, 0.0}}},
      {"a sound that starts after the picture ended is left out, without a log",
       3.0,
       2.0,
       std::nullopt,
       {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // The number gives each case a sound file of its own.
    const std::string sound =
        files_.sound("steps" + std::to_string(++index) + ".m4a", steps(c.audioSeconds));
    const CompanionMediaAsset media = prepare(resourceFor(video, sound, c.offset));
    ASSERT_EQ(media.hasAudioTrack(), c.placement.has_value());
    if (c.placement) {
      AudioPlacement expected = *c.placement;
      // The table leaves the path empty because the sound file is only created inside the loop.
      expected.path = sound;
      EXPECT_EQ(*media.asset.audio, expected);
    }
    EXPECT_TRUE(log_.empty());
    // In the second case the sound ends after 1.5 s, yet 3 s are captured, the rest being silence.
    const auto captured = play(media);
    // A clip without sound opens no device, so nothing is captured.
    EXPECT_NEAR(captured.size() / 2.0 / 48000, c.placement ? 3.0 : 0.0, 0.03);
    // The stretches leave gaps around each change, such as 1.45 to 1.55, so that two levels are
    // not averaged. With the first second skipped, the picture starts with audio second 1, at
    // level 0.3.
    for (const auto& [from, to, expected] : c.levels) {
      EXPECT_NEAR(level(captured, from, to), expected, 0.02) << from << " to " << to;
    }
  }
}

// Each case takes away just one of the conditions that prepare checks before composing and leaves
// the others met, so each condition is shown to be enough by itself to keep the clip silent.
TEST_F(CompanionMediaAssetTest, TakesTheSilentPathWithoutComposingWhenSoundIsNotWanted) {
  const std::string video = files_.clip("clip.mp4", 12);
  const std::string sound = files_.sound("tone.m4a", sample_content::tone(0.5, 440, 0.5));
  auto noAudioFile = resourceFor(video, sound);
  noAudioFile.audioPath.reset();
  auto noAudioBlock = resourceFor(video, sound);
  noAudioBlock.clip.manifest.audio.reset();
  auto inaudible = resourceFor(video, sound);
  // These facts are present but say that the clip is inaudible; noFacts below has none at all.
  inaudible.clip.sound = engine_bridge::CompanionSoundFacts{false, "", {}};
  auto noFacts = resourceFor(video, sound);
  noFacts.clip.sound.reset();
  const struct Case {
    const char* name;
    engine_bridge::LocalResource resource;
    bool includeAudio;
  } cases[] = {
      {"no audio file", noAudioFile, true},
      {"no audio block", noAudioBlock, true},
      {"inaudible sound facts", inaudible, true},
      {"no sound facts", noFacts, true},
      {"sound not wanted", resourceFor(video, sound), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompanionMediaAsset media = prepare(c.resource, c.includeAudio);
    EXPECT_FALSE(media.hasAudioTrack());
    EXPECT_EQ(media.asset.videoPath, video);
  }
  // The empty log shows that the clips went straight to the silent path and not through a failed
  // composition.
  EXPECT_TRUE(log_.empty());
}

TEST_F(CompanionMediaAssetTest, AVideoWithItsOwnSoundPlaysSilently) {
  const std::string video =
      files_.withOwnAudio("own-sound.mp4", files_.clip("clip.mp4", 24),
                          files_.sound("loud.m4a", sample_content::tone(1.0, 440, 0.8)));
  if (video.empty()) GTEST_SKIP() << "the ffmpeg program is not installed";
  // Proves that the file does carry an audio track, so the silence below cannot come from a video
  // without one.
  ASSERT_TRUE(platform::media::MediaAsset::load(video, "", {}).hasAudio());
  const CompanionMediaAsset media = prepare(resourceFor(video));
  EXPECT_FALSE(media.hasAudioTrack());
  // Played as a clip without sound: no device is opened for it.
  EXPECT_TRUE(play(media).empty());
}

// A fault in the video throws Failure, since no picture is left to show. A fault in the sound
// gives a silent clip and one log line.
TEST_F(CompanionMediaAssetTest, BrokenInputsGiveUnplayableOrTheSilentFallbackNeverACrash) {
  const std::string video = files_.clip("clip.mp4", 12);
  const std::string sound = files_.sound("tone.m4a", sample_content::tone(0.5, 440, 0.5));
  const std::string unplayable = "unplayable";
  const std::string silent = "silent";
  // The video used as a sound file has no audio track and so fails the track check in compose. The
  // two bad offsets are refused earlier, before the sound file is loaded, although that file is
  // good.
  const struct Case {
    const char* name;
    engine_bridge::LocalResource resource;
    std::string outcome;
  } cases[] = {
      {"a file that is not video", resourceFor(files_.text("words.mp4", "words")), unplayable},
      {"a truncated video", resourceFor(files_.truncated("cut.mp4", video, 0.3)), unplayable},
      {"sound only where the video belongs", resourceFor(sound), unplayable},
      {"a missing video", resourceFor(files_.path("absent.mp4").string()), unplayable},
      {"sound that is not mp4", resourceFor(video, files_.text("noise.m4a", "RIFF....WAVE")),
       silent},
      {"sound that is a video without sound", resourceFor(video, video), silent},
      {"a missing sound file", resourceFor(video, files_.path("absent.m4a").string()), silent},
      {"an offset that is not a number",
       resourceFor(video, sound, std::numeric_limits<double>::quiet_NaN()), silent},
      {"an infinite offset", resourceFor(video, sound, -std::numeric_limits<double>::infinity()),
       silent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    if (c.outcome == unplayable) {
      // Only Failure is caught, so an exception of another type fails the test as well.
      try {
        prepare(c.resource);
        ADD_FAILURE() << "played";
      } catch (const CompanionMediaAsset::Failure& failure) {
        // It says which file would not play.
        EXPECT_TRUE(std::string(failure.what())
                        .starts_with("Unplayable video: " + c.resource.videoPath + ":"))
            << failure.what();
      }
      // The log stage concerns sound alone; a video failure is reported by the exception.
      EXPECT_TRUE(log_.empty());
    } else {
      const CompanionMediaAsset media = prepare(c.resource);
      EXPECT_FALSE(media.hasAudioTrack());
      // Compared as a whole list, so a second line would fail too.
      EXPECT_EQ(log_, std::vector<std::string>{"stage=audio_unplayable attempt=0"});
    }
  }
}

TEST_F(CompanionMediaAssetTest, ComposingStopsAtItsErrorsWithTheirTexts) {
  const MediaScratch& files = files_;
  const auto video = platform::media::MediaAsset::load(files.clip("clip.mp4", 12), "", {});
  const std::string sound = files.sound("tone.m4a", sample_content::tone(0.5, 440, 0.5));
  // Calls compose directly, because prepare would turn these errors into a silent clip. An empty
  // result means that nothing was thrown.
  const auto composeError = [&](const std::string& audio, double offset) -> std::string {
    try {
      finish(CompanionMediaAsset::compose(video, audio, offset, {}));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(composeError(sound, std::numeric_limits<double>::infinity()), "Invalid audio offset");
  EXPECT_EQ(composeError(files.text("x.m4a", "x"), 0), "Missing media track");
  // The same video and sound compose without an error, so the two errors above come from the
  // offset and the text file.
  EXPECT_EQ(composeError(sound, 0), "");
}

TEST_F(CompanionMediaAssetTest, ACancelledPreparationEndsWithCancellationAndNoLog) {
  platform::async::CancellationToken token;
  // Cancelled before the start and paired with a good video, so the token is the only reason for
  // the preparation to end.
  token.cancel();
  const std::string video = files_.clip("clip.mp4", 4);
  EXPECT_THROW(prepare(resourceFor(video), true, token), platform::async::CancellationError);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace presentation

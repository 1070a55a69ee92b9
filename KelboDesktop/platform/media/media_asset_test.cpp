/*
 * Loads small generated files and damaged ones, and checks the verdict, the durations and the open
 * video that loading leaves behind. A second test checks that cancellation leaves as an exception,
 * both directly and through the utility pool.
 */
#include "platform/media/media_asset.h"

#include <gtest/gtest.h>

#include "platform/async-core/cancellation.h"
#include "platform/media/media_test_support.h"
#include "testing/event_loop.h"

namespace platform::media {
namespace {

using testing::MediaScratch;

// The clip's 36 frames are expected to last 1.5 s, which is 24 frames a second. The tone is
// expected to load even as tone.bin, since the forced demuxer and not the name decides how it is
// read.
TEST(MediaAsset, LoadsWhatPlaysAndRefusesWhatDoesNot) {
  const MediaScratch scratch;
  const std::string clip = scratch.clip("clip.mp4", 36);
  const std::string tone = scratch.sound("tone.m4a", sample_content::tone(1.0, 440, 0.5));
  const struct Case {
    const char* name;
    std::string path;
    std::string forced;
    bool playable;
    std::optional<double> video;
    std::optional<double> audio;
  } cases[] = {
      {"clip", clip, "", true, 1.5, std::nullopt},
      {"audio through the forced mp4 demuxer", tone, "mp4", true, std::nullopt, 1.0},
      {"audio renamed", scratch.text("tone.bin", MediaScratch::read(tone)), "mp4", true,
       std::nullopt, 1.0},
      {"not media", scratch.text("notes.txt", "just some words\n"), "", false, {}, {}},
      {"not mp4 under the forced demuxer",
       scratch.text("words.m4a", "ID3 nonsense"),
       "mp4",
       false,
       {},
       {}},
      {"truncated to a tenth", scratch.truncated("cut.mp4", clip, 0.1), "", false, {}, {}},
      {"missing", scratch.path("absent.mp4").string(), "", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaAsset asset = MediaAsset::load(c.path, c.forced, {});
    EXPECT_EQ(asset.playable, c.playable) << asset.problem;
    // The problem text must be empty exactly when the file plays, so a refusal without a reason
    // fails too.
    EXPECT_EQ(asset.problem.empty(), c.playable);
    if (!c.playable) continue;
    // An assertion, not an expectation: the durations are dereferenced below and must be there.
    ASSERT_EQ(asset.videoDuration.has_value(), c.video.has_value());
    EXPECT_EQ(asset.openVideo != nullptr, c.video.has_value()) << "the video is left open";
    if (c.video) {
      // The tolerance is less than one frame (1/24 s is about 0.042 s), so a clip that came out a
      // frame short would fail.
      EXPECT_NEAR(*asset.videoDuration, *c.video, 0.03);
    }
    ASSERT_EQ(asset.audioDuration.has_value(), c.audio.has_value());
    if (c.audio) {
      EXPECT_NEAR(*asset.audioDuration, *c.audio, 0.03);
    }
  }
}

TEST(MediaAsset, ACancelledTokenEndsTheLoadWithCancellation) {
  const MediaScratch scratch;
  const std::string clip = scratch.clip("clip.mp4", 4);
  async::CancellationToken token;
  // Cancelled before either load starts. loadAsync() takes the token by value, so the cancellation
  // has to reach its copies.
  token.cancel();
  EXPECT_THROW(MediaAsset::load(clip, "", token), async::CancellationError);
  EXPECT_THROW(testing_support::finish(MediaAsset::loadAsync(clip, "", token)),
               async::CancellationError);
  // The same file loads with a fresh token, which shows that the token and not the file ended the
  // loads above.
  const MediaAsset loaded = testing_support::finish(MediaAsset::loadAsync(clip, "", {}));
  EXPECT_TRUE(loaded.playable);
}

}  // namespace
}  // namespace platform::media

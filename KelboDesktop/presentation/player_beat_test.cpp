#include "presentation/player_beat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/gl/frame_timer.h"
#include "platform/media/media_test_support.h"
#include "platform/media/player_item_notifications.h"
#include "testing/event_loop.h"

namespace presentation {
namespace {

using namespace platform::media;
namespace media_testing = platform::media::testing;

// A player on the beat plays its clips through, and on every beat it has
// moved its timeline on before a renderer's timer of the same beat looks:
// that renderer never finds an item current past its end, so a clip's
// first frame is drawn on the beat its predecessor ended. Each beat starts
// by moving the player's clock on by a beat, half a beat out of phase with
// the clips' ends, so however late the beats come, a player ticking after
// the renderer would leave it half a beat past an end.
TEST(PlayerBeat, APlayerOnTheBeatMovesOnBeforeItsRendererLooks) {
  const media_testing::MediaScratch scratch;
  ManualHostClock clock(100);
  QueuePlayer player(std::make_shared<NoAudioOutput>(), clock, PlayerBeat::at(24));
  std::vector<std::shared_ptr<PlayerItem>> items;
  for (const char* name : {"first.mp4", "second.mp4"}) {
    items.push_back(
        std::make_shared<PlayerItem>(media_testing::pictureOnly(scratch.clip(name, 6))));
    player.insert(items.back());
  }
  int ended = 0;
  QObject::connect(&PlayerItemNotifications::shared(), &PlayerItemNotifications::playedToEnd,
                   &player, [&](PlayerItem*) { ++ended; });
  for (const auto& item : items) ASSERT_TRUE(media_testing::settleItem(*item));

  const double rate = 24 * platform::gl::kTicksPerFrame;
  platform::gl::FrameTimer time(
      rate, [&] { clock.advance(1 / rate); }, platform::gl::Ticks::timed,
      platform::gl::Order::leads);
  std::vector<double> overrun;
  platform::gl::FrameTimer renderer(rate, [&] {
    if (const PlayerItem* current = player.currentItem()) {
      const double late = player.itemTime(*current, clock.now()) - current->duration();
      if (late > 1e-6) overrun.push_back(late);
    }
  });
  time.setPaused(false);
  renderer.setPaused(false);
  player.play();
  clock.advance(0.5 / rate);
  EXPECT_EQ(player.tickInterval(), std::chrono::milliseconds(21));
  ASSERT_TRUE(testing_support::runUntil([&] { return ended == 2; }));
  EXPECT_TRUE(overrun.empty()) << overrun.size() << " beats found an item past its end";
  player.pause();
  EXPECT_EQ(player.tickInterval(), std::nullopt);
}

}  // namespace
}  // namespace presentation

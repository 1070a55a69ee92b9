/*
 * Tests the gate with players on capture outputs and a manual clock. The first test runs a table
 * of call sequences, each on two new pets that share one session, and compares the player's volume
 * and the session's owner at the end. The second plays the same tone on two pets and reads the
 * captured samples to find when sound begins and from which pet.
 */
#include "presentation/clip_audio_gate.h"

#include <gtest/gtest.h>

#include "presentation/companion_audio_session.h"
#include "presentation/playback_test_support.h"

namespace presentation {
namespace {

using platform::media::AudioPlacement;
using platform::media::CaptureAudioOutput;
using platform::media::kCompositionTimescale;
using platform::media::ManualHostClock;
using platform::media::PlayerItem;
using platform::media::QueuePlayer;
using platform::media::testing::MediaScratch;
using platform::media::testing::pictureOnly;

// One pet: its player on a capture output, its gate, its items.
struct Pet {
  Pet(CompanionAudioSession* session, ManualHostClock& clock)
      : capture(std::make_shared<CaptureAudioOutput>()),
        player(capture, clock),
        gate(player, session) {}
  std::shared_ptr<CaptureAudioOutput> capture;
  QueuePlayer player;
  // Declared after the player, which it holds by reference: members are destroyed in reverse
  // order, and the gate's destructor still sets the player's volume.
  ClipAudioGate gate;
};

TEST(ClipAudioGate, SetsThePlayersVolumeClipByClip) {
  const MediaScratch files;
  ManualHostClock clock;
  CompanionAudioSession session(nullptr);
  session.setVolume(0.6);
  auto loud = std::make_shared<PlayerItem>(pictureOnly(files.clip("a.mp4", 2)));
  auto quiet = std::make_shared<PlayerItem>(pictureOnly(files.clip("b.mp4", 2)));
  const struct Case {
    const char* name;
    std::function<void(Pet&, Pet&)> act;
    float volume;
    bool claimed;
  } cases[] = {
      {"a clip with sound, presented while playing, is heard",
       [&](Pet& pet, Pet&) {
         pet.gate.setPaused(false);
         pet.gate.presented(loud.get());
       },
       0.6f, true},
      {"presented twice: one claim",
       [&](Pet& pet, Pet& other) {
         pet.gate.setPaused(false);
         pet.gate.presented(loud.get());
         other.gate.setPaused(false);
         other.gate.presented(quiet.get());  // silent for the other pet: no claim
         // The claim is given back without the gate knowing, so a second claim would show up as
         // ownership. The gate returns early for the item already active: the volume stays 0.6 and
         // the pet owns nothing.
         session.release(pet.gate.owner());
         pet.gate.presented(loud.get());
       },
       0.6f, false},
      {"presented while paused stays silent, also after resuming",
       [&](Pet& pet, Pet&) {
         // A gate starts paused, so this records the item without a claim, and the resume finds
         // nothing to restore.
         pet.gate.presented(loud.get());
         pet.gate.setPaused(false);
       },
       0, false},
      {"a pause releases and a resume claims again",
       [&](Pet& pet, Pet&) {
         pet.gate.setPaused(false);
         pet.gate.presented(loud.get());
         pet.gate.setPaused(true);
         // Checked during the pause, as the end state would look the same if the pause had
         // released nothing.
         EXPECT_EQ(session.owner(), std::nullopt);
         EXPECT_EQ(pet.player.volume(), 0);
         pet.gate.setPaused(false);
       },
       0.6f, true},
      {"a silent clip after an audible one releases the claim",
       [&](Pet& pet, Pet&) {
         pet.gate.setPaused(false);
         pet.gate.presented(loud.get());
         pet.gate.presented(quiet.get());
       },
       0, false},
      {"a volume change while not permitted keeps 0",
       [&](Pet& pet, Pet&) {
         pet.gate.setPaused(false);
         pet.gate.presented(quiet.get());
         // The gate answers a volume change with 0 while it has no permission. The second call
         // puts the session, which the cases share, back to 0.6 for those that follow.
         session.setVolume(0.9);
         session.setVolume(0.6);
       },
       0, false},
      {"removing an item that is not active only forgets it",
       [&](Pet& pet, Pet&) {
         pet.gate.setPaused(false);
         pet.gate.presented(loud.get());
         pet.gate.remove(quiet.get());
       },
       0.6f, true},
      {"after stop: disconnected and silent",
       [&](Pet& pet, Pet&) {
         pet.gate.setPaused(false);
         pet.gate.presented(loud.get());
         pet.gate.stop();
         // stop() disconnected this owner, so the change must not reach the player, and a new
         // claim must fail.
         session.setVolume(0.6);
         EXPECT_FALSE(session.claim(pet.gate.owner()));
       },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both gates stop when they go out of scope, which releases a claim before the next case
    // begins.
    Pet pet(&session, clock), other(&session, clock);
    pet.gate.add(loud, true);
    pet.gate.add(quiet, false);
    other.gate.add(quiet, false);
    c.act(pet, other);
    EXPECT_FLOAT_EQ(pet.player.volume(), c.volume);
    EXPECT_EQ(session.owner() == pet.gate.owner(), c.claimed);
    EXPECT_FALSE(pet.player.isMuted());
  }
}

TEST(ClipAudioGate, OnlyTheClaimantIsHeardAndOnlyFromItsFirstFrame) {
  // Declared first, so it is destroyed last, after the players and items below.
  const testing_support::SettleOnExit settleOnExit;
  const MediaScratch files;
  ManualHostClock clock;
  CompanionAudioSession session(nullptr);
  session.setVolume(1);
  const std::string sound = files.sound("tone.m4a", sample_content::tone(1.0, 440, 0.5));
  Pet first(&session, clock), second(&session, clock);
  std::vector<std::shared_ptr<PlayerItem>> items;
  const std::string clip = files.clip("clip.mp4", 24);
  for (Pet* pet : {&first, &second}) {
    platform::media::MediaComposition composition = pictureOnly(clip);
    composition.audio = AudioPlacement{sound, "mp4", 0, 0, kCompositionTimescale};
    items.push_back(std::make_shared<PlayerItem>(composition));
    pet->gate.add(items.back(), true);
    pet->player.insert(items.back());
    pet->gate.setPaused(false);
  }
  ASSERT_TRUE(testing_support::runUntil([&] {
    return items[0]->status() == PlayerItem::Status::readyToPlay &&
           items[1]->status() == PlayerItem::Status::readyToPlay;
  }));
  first.player.play();
  second.player.play();
  // Steps of 1/48 s, each once both decoders are clearly ahead of it.
  const auto steps = [&](int count) {
    for (int i = 0; i < count; ++i) {
      testing_support::runUntil([&] {
        return std::all_of(items.begin(), items.end(), [&](const auto& item) {
          // The buffer must reach past the coming step of 1/48 s by another 1 ms, so that the
          // captured sound does not depend on how fast the decoders run.
          return item->bufferedUntil() >
                 item->player()->itemTime(*item, clock.now()) + 1.0 / 48 + 1e-3;
        });
      });
      clock.advance(1.0 / 48);
      first.player.tick();
      second.player.tick();
    }
  };
  // A quarter second before any first frame is shown.
  steps(12);
  // 12 steps of 1/48 s have passed, so both first frames appear at 0.25 s. The first pet claims
  // the session, and the second is refused while that claim stands.
  first.gate.presented(items[0].get());
  second.gate.presented(items[1].get());
  steps(12);
  const auto heard = [](const std::vector<int16_t>& samples, double from, double to) {
    const auto at = [&](double time) {
      // Two interleaved samples per frame at 48000 frames a second: 0.25 s is index 24000. The
      // minimum keeps a time beyond the capture at its end.
      return samples.begin() +
             std::min(static_cast<long>(time * 48000) * 2, static_cast<long>(samples.size()));
    };
    return std::any_of(at(from), at(to), [](int16_t s) { return s != 0; });
  };
  const auto a = first.capture->captured(), b = second.capture->captured();
  // 24 steps of 1/48 s make 0.5 s. Silence is captured too, so an index in the samples gives a
  // time since the start.
  ASSERT_NEAR(a.size() / 2.0 / 48000, 0.5, 0.01);
  ASSERT_NEAR(b.size() / 2.0 / 48000, 0.5, 0.01);
  EXPECT_FALSE(heard(a, 0, 0.25));
  // A nonzero sample within 20 ms of the first frame shows that the sound starts with the picture.
  EXPECT_TRUE(heard(a, 0.25, 0.27));
  EXPECT_FALSE(heard(b, 0, 0.5));
  EXPECT_EQ(session.owner(), first.gate.owner());
}

}  // namespace
}  // namespace presentation

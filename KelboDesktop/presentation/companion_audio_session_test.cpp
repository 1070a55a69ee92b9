/*
 * Drives the session through its public calls, with an in-memory store where loading or saving is
 * checked and a virtual clock where time must be controlled. Recorded callbacks and signals are
 * compared as whole sequences, so order and repeats count as well as values. The save test calls
 * settle() around each clock step, because the delayed save is a coroutine that needs the chance
 * to start its sleep and to resume.
 */
#include "presentation/companion_audio_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "testing/event_loop.h"

namespace presentation {
namespace {

using pet_settings::CompanionAudioPreferences;
using testing_support::settle;

// load() returns the same record however often save() is called; saves are only collected.
class MemoryStore : public pet_settings::CompanionAudioPreferenceStorage {
 public:
  explicit MemoryStore(std::optional<CompanionAudioPreferences> stored = {}) : stored_(stored) {}
  std::optional<CompanionAudioPreferences> load() override { return stored_; }
  void save(const CompanionAudioPreferences& preferences) override { saved.push_back(preferences); }
  std::vector<CompanionAudioPreferences> saved;

 private:
  std::optional<CompanionAudioPreferences> stored_;
};

// A muted volume of 0 is valid and loads unchanged, whereas a last audible volume of 0 rejects the
// record. In {1.5, true, 0.5} the bad volume costs the valid mute flag too, so the session plays
// at the default 0.3.
TEST(CompanionAudioSession, LoadsValidPreferencesAndFallsBackToTheDefaultsWhole) {
  const CompanionAudioPreferences defaults;
  const struct Case {
    const char* name;
    std::optional<CompanionAudioPreferences> stored;
    CompanionAudioPreferences loaded;
    float outputVolume;
  } cases[] = {
      {"nothing stored", std::nullopt, defaults, 0.3f},
      {"volume out of range", {{1.5, true, 0.5}}, defaults, 0.3f},
      {"muted at zero", {{0, true, 0.4}}, {0, true, 0.4}, 0},
      {"last audible volume zero", {{0.5, false, 0}}, defaults, 0.3f},
      {"last audible volume not a number", {{0.5, false, std::nan("")}}, defaults, 0.3f},
      {"valid", {{0.8, false, 0.8}}, {0.8, false, 0.8}, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryStore>(c.stored);
    CompanionAudioSession session(store);
    EXPECT_EQ(session.preferences(), c.loaded);
    EXPECT_FLOAT_EQ(session.outputVolume(), c.outputVolume);
    // Falling back to the defaults does not write them to the store.
    EXPECT_TRUE(store->saved.empty());
  }
  CompanionAudioSession withoutStore(nullptr);
  EXPECT_EQ(withoutStore.preferences(), defaults);
}

TEST(CompanionAudioSession, VolumeMuteAndPreviewReachEveryOutput) {
  platform::async::VirtualClock clock;
  CompanionAudioSession session(nullptr, &clock);
  std::vector<float> heard;
  std::vector<CompanionAudioPreferences> assigned;
  std::vector<float> volumes;
  QObject::connect(&session, &CompanionAudioSession::preferencesChanged, &session,
                   [&](const CompanionAudioPreferences& p) { assigned.push_back(p); });
  QObject::connect(&session, &CompanionAudioSession::outputVolumeChanged, &session,
                   [&](float v) { volumes.push_back(v); });
  session.connect(QUuid::createUuid(), [&](float v) { heard.push_back(v); });
  EXPECT_EQ(heard, std::vector<float>{0.3f});

  session.setVolume(0);
  EXPECT_EQ(session.preferences(), (CompanionAudioPreferences{0, true, 0.3}));
  session.toggleMute();
  EXPECT_EQ(session.preferences(), (CompanionAudioPreferences{0.3, false, 0.3}));
  // -1 is clamped to 0, which mutes and leaves 0.3 as the last audible volume; 7 is clamped to 1
  // and replaces it.
  session.setVolume(-1);
  EXPECT_EQ(session.preferences(), (CompanionAudioPreferences{0, true, 0.3}));
  session.setVolume(7);
  EXPECT_EQ(session.preferences(), (CompanionAudioPreferences{1, false, 1}));
  // Not a number is dropped before anything is assigned or signalled, so four assignments are
  // counted below.
  session.setVolume(std::nan(""));
  EXPECT_EQ(session.preferences(), (CompanionAudioPreferences{1, false, 1}));
  session.setPreviewAudible(true);
  // A repeated value returns early, so the outputs get a single 0.
  session.setPreviewAudible(true);
  EXPECT_EQ(session.outputVolume(), 0);
  session.setPreviewAudible(false);
  // One entry longer than volumes: the first 0.3 came from connect, which calls the output without
  // emitting a signal.
  EXPECT_EQ(heard, (std::vector<float>{0.3f, 0, 0.3f, 0, 1, 0, 1}));
  EXPECT_EQ(assigned.size(), 4u);
  EXPECT_EQ(volumes, (std::vector<float>{0, 0.3f, 0, 1, 0, 1}));
}

TEST(CompanionAudioSession, GrantsOneAudibleOutputFairly) {
  CompanionAudioSession session(nullptr);
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), stranger = QUuid::createUuid();
  session.connect(a, [](float) {});
  // An output that is not connected is refused without joining the waiting list.
  EXPECT_FALSE(session.claim(stranger));
  EXPECT_TRUE(session.waiting().empty());
  EXPECT_TRUE(session.claim(a));
  EXPECT_TRUE(session.claim(a));
  session.connect(b, [](float) {});
  EXPECT_FALSE(session.claim(b));
  EXPECT_EQ(session.waiting(), std::set<QUuid>{b});
  session.release(a);
  // A second turn for A while B waits is refused once, and B is forgotten.
  EXPECT_FALSE(session.claim(a));
  EXPECT_TRUE(session.waiting().empty());
  EXPECT_EQ(session.previousOwner(), std::nullopt);
  // B wins although it is no longer listed as waiting: the sound is free and there is no previous
  // owner to hold back.
  EXPECT_TRUE(session.claim(b));
  EXPECT_FALSE(session.claim(a));
  EXPECT_EQ(session.waiting(), std::set<QUuid>{a});
  // Disconnecting the owner frees the audio for the next claimant.
  session.disconnect(b);
  EXPECT_EQ(session.owner(), std::nullopt);
  // B was the previous owner, so A is not held back, and winning takes A off the waiting list.
  EXPECT_TRUE(session.claim(a));
  // Alone, the same output claims again and again.
  session.release(a);
  EXPECT_TRUE(session.claim(a));
}

TEST(CompanionAudioSession, SavesOnce300MillisecondsAfterTheLastChange) {
  platform::async::VirtualClock clock;
  auto store = std::make_shared<MemoryStore>();
  CompanionAudioSession session(store, &clock);
  // The changes fall at 0, 100, 200, 300 and 400 ms, each restarting the delay. The loop ends at
  // 500 ms and the save is due at 400 + 300 = 700 ms.
  for (int i = 1; i <= 5; ++i) {
    session.setVolume(0.1 * i);
    settle();
    clock.advance(std::chrono::milliseconds(100));
    settle();
  }
  EXPECT_TRUE(store->saved.empty());
  // This reaches 699 ms, one short of the save.
  clock.advance(std::chrono::milliseconds(199));
  settle();
  EXPECT_TRUE(store->saved.empty());
  clock.advance(std::chrono::milliseconds(1));
  settle();
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_DOUBLE_EQ(store->saved[0].volume, 0.5);

  session.toggleMute();
  settle();
  // flush() writes at once and cancels the sleeping task, so the second that passes next adds no
  // third save.
  session.flush();
  EXPECT_EQ(store->saved.size(), 2u);
  clock.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(store->saved.size(), 2u);
  EXPECT_FALSE(session.savePending());
}

}  // namespace
}  // namespace presentation

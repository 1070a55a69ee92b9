/*
 * Drives the sound row against a real audio session, a settings file in a temporary folder and a
 * clock that the tests advance themselves. Input goes in through the session, the button or the
 * slider, and the checks read the row's items, the session's preferences and the file on disk.
 * That separates three things which can differ: what is shown, what is set and what is saved.
 */
#include "main-window/companion_sound_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>
#include <memory>

#include "build_paths.h"
#include "companions/companion_audio_preference_store.h"
#include "design/ui_environment.h"
#include "platform/async-core/clock.h"
#include "platform/settings/settings_file.h"
#include "presentation/companion_audio_session.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using presentation::CompanionAudioSession;
using testing_support::settle;

std::unique_ptr<design::AppLocalization> englishStrings() {
  return std::make_unique<design::AppLocalization>(nullptr, std::filesystem::path(KELBO_RESOURCES),
                                                   [] { return std::vector<std::string>{"en"}; });
}

class CompanionSoundSettingsTest : public ::testing::Test {
 protected:
  // The environment has to be installed on the window before the row is built, because the row's
  // constructor already renders its texts.
  void SetUp() override {
    design::UiEnvironment::install(window, {.strings = strings.get()});
    row = new CompanionSoundSettings(audio, &window);
    window.show();
    settle();
  }
  // Opens a second SettingsFile on the same path, so the tests read what was written to disk, not
  // the state of the object the session uses.
  std::optional<std::string> stored() const {
    return platform::settings::SettingsFile(defaults->file())
        .data(companions::CompanionAudioPreferenceStore::kKey);
  }
  QString symbol() const { return row->muteButton()->property("symbol").toString(); }

  // Members are destroyed in reverse order, and this order relies on it: the window goes first and
  // deletes the row, its child, while the strings and the session it refers to still exist. The
  // folder goes last.
  QTemporaryDir folder;
  std::shared_ptr<platform::settings::SettingsFile> defaults =
      std::make_shared<platform::settings::SettingsFile>(
          folder.filePath("settings.ini").toStdString());
  platform::async::VirtualClock clock;
  CompanionAudioSession audio{std::make_shared<companions::CompanionAudioPreferenceStore>(defaults),
                              &clock};
  std::unique_ptr<design::AppLocalization> strings = englishStrings();
  QWidget window;
  CompanionSoundSettings* row = nullptr;
};

TEST_F(CompanionSoundSettingsTest, EveryItemShowsTheVolumeThePetsPlayAt) {
  struct Case {
    const char* name;
    std::function<void(CompanionAudioSession&)> set;
    const char* symbol;
    QString button;
    QString percentage;
    int slider;
  };
  // 0.004 pins the difference between quiet and silent: the text rounds to 0%, yet the symbol
  // stays the sounding speaker and the slider stands at 40.
  const Case cases[] = {
      {"a half", [](auto& a) { a.setVolume(0.5); }, "speaker.wave.2.fill", "Mute", "50%", 5000},
      {"an eighth", [](auto& a) { a.setVolume(0.125); }, "speaker.wave.2.fill", "Mute", "13%",
       1250},
      {"a rounding half in single precision", [](auto& a) { a.setVolume(0.285); },
       "speaker.wave.2.fill", "Mute", "29%", 2850},
      {"barely audible", [](auto& a) { a.setVolume(0.004); }, "speaker.wave.2.fill", "Mute", "0%",
       40},
      {"zero", [](auto& a) { a.setVolume(0); }, "speaker.slash.fill", "Unmute", "0%", 0},
      {"muted", [](auto& a) { a.setVolume(0.8), a.toggleMute(); }, "speaker.slash.fill", "Unmute",
       "0%", 0},
      {"an audible preview", [](auto& a) { a.setVolume(0.8), a.setPreviewAudible(true); },
       "speaker.slash.fill", "Unmute", "0%", 0},
  };
  for (const Case& c : cases) {
    // All cases share one session, so the preview and the mute left by the case before are undone
    // first. toggleMute() flips the state, hence the check.
    audio.setPreviewAudible(false);
    if (audio.preferences().muted) audio.toggleMute();
    c.set(audio);
    EXPECT_EQ(symbol(), c.symbol) << c.name;
    EXPECT_EQ(row->muteButton()->accessibleName(), c.button) << c.name;
    EXPECT_EQ(row->percentage()->text(), c.percentage) << c.name;
    EXPECT_EQ(row->slider()->value(), c.slider) << c.name;
  }
  // The preview silenced the row, not the setting.
  EXPECT_DOUBLE_EQ(audio.preferences().volume, 0.8);
  EXPECT_FALSE(audio.preferences().muted);
}

TEST_F(CompanionSoundSettingsTest, NamesAndTheMuteButton) {
  EXPECT_EQ(row->slider()->objectName(), "settings.sound.volume");
  EXPECT_EQ(row->slider()->accessibleName(), "Volume");
  EXPECT_EQ(row->muteButton()->objectName(), "settings.sound.mute");
  row->muteButton()->click();
  EXPECT_TRUE(audio.preferences().muted);
  EXPECT_EQ(row->muteButton()->accessibleName(), "Unmute");
  row->muteButton()->click();
  EXPECT_FALSE(audio.preferences().muted);
  // No test step sets a volume here, so 30% is what a session with an empty store starts at, and
  // it survives muting and unmuting.
  EXPECT_EQ(row->percentage()->text(), "30%");
}

TEST_F(CompanionSoundSettingsTest, ADragOverAMutedSessionUnmutesAndItsReleaseSavesAtOnce) {
  audio.toggleMute();
  // Saves the muted state now, so the file holds a known old value to compare with during the
  // drag.
  audio.flush();
  row->slider()->setSliderDown(true);
  row->slider()->setSliderPosition(4200);
  EXPECT_FALSE(audio.preferences().muted);
  EXPECT_DOUBLE_EQ(audio.preferences().volume, 0.42);
  EXPECT_EQ(row->percentage()->text(), "42%");
  // The session has already changed, but the file still holds the muted state: moving the slider
  // alone doesn't save.
  EXPECT_NE(stored()->find("\"muted\":true"), std::string::npos);

  // Letting go emits sliderReleased, which flushes. The clock has not been advanced, so the save
  // can't come from the delay.
  row->slider()->setSliderDown(false);
  EXPECT_FALSE(audio.savePending());
  EXPECT_EQ(stored(), (pet_settings::CompanionAudioPreferences{0.42, false, 0.42}.encode()));
}

TEST_F(CompanionSoundSettingsTest, AKeyStepSetsTheVolumeAndLeavesTheSaveToTheDelay) {
  audio.setVolume(0.5);
  // Clears the save pending from setVolume, so the one seen below can only come from the key
  // press.
  audio.flush();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(row->slider(), &press);
  // One key step is 100 of 10,000 positions: 5000 becomes 5100, or 0.51.
  EXPECT_DOUBLE_EQ(audio.preferences().volume, 0.51);
  EXPECT_TRUE(audio.savePending());
  settle();
  clock.advance(std::chrono::milliseconds(300));
  settle();
  EXPECT_FALSE(audio.savePending());
  EXPECT_NE(stored()->find("0.51"), std::string::npos) << *stored();
}

}  // namespace
}  // namespace main_window

// The sound row of the settings page, over the one shared companion audio
// session: a mute button, a volume slider and the volume as a percentage.
// Every item shows the session's output volume, the volume the pets really
// play at, so the row reads 0 while the pets are muted or a preview plays
// with sound. A slider change sets the volume (a drag over a muted session
// unmutes it); the end of a drag saves at once, any other change waits for
// the session's own delayed save.
//
// Texts come from the window's AppLocalization. The session outlives the
// row. A widget; GUI thread only.
#pragma once

#include <QWidget>

class QToolButton;
class QLabel;
class QSlider;

namespace presentation {
class CompanionAudioSession;
}

namespace main_window {

class FollowedStrings;

class CompanionSoundSettings : public QWidget {
  Q_OBJECT

 public:
  // Slider positions per unit of volume.
  static constexpr int kSliderScale = 10000;

  explicit CompanionSoundSettings(presentation::CompanionAudioSession& audio,
                                  QWidget* parent = nullptr);

  // round(volume x 100), halves away from zero, computed in single
  // precision, then "%": 0.125 reads "13%".
  static QString percentText(float outputVolume);
  // The crossed-out speaker at volume 0, else the sounding one.
  static const char* symbolName(float outputVolume);

  QToolButton* muteButton() const { return mute_; }
  QSlider* slider() const { return slider_; }
  QLabel* percentage() const { return percentage_; }

 private:
  void render();

  presentation::CompanionAudioSession& audio_;
  FollowedStrings* strings_;
  QToolButton* mute_;
  QSlider* slider_;
  QLabel* percentage_;
  // Set while the slider is moved to the session's volume.
  bool showing_ = false;
};

}  // namespace main_window

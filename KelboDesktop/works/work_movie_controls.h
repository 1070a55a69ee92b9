// The inline controls of a post's movie: play and pause, a scrub bar with
// the time, mute and volume, in a bar along the movie's bottom edge. The
// bar shows the state it is given and asks for changes through its
// signals; it holds no player. GUI thread only; a child of the surface.
#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace works {

class WorkMovieControls : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 36;

  explicit WorkMovieControls(QWidget* parent = nullptr);

  void setPlaying(bool playing);
  void setMuted(bool muted);
  void setVolume(float volume);
  // Seconds played and the movie's length (not finite: unknown).
  void setTimes(double current, double duration);

  // "m:ss", or "h:mm:ss" from an hour on.
  static QString formatTime(double seconds);

 signals:
  void playPauseClicked();
  void muteClicked();
  void seekRequested(double seconds);
  void volumeRequested(float volume);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void seekToSlider();

  QToolButton* playPause_;
  QSlider* scrub_;
  QLabel* time_;
  QToolButton* mute_;
  QSlider* volume_;
  double duration_ = 0;
};

}  // namespace works

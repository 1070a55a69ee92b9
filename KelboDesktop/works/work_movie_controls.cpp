/*
 * Builds the bar's buttons, sliders and time label, and converts between them and the movie's
 * values: seconds to milliseconds on the scrub bar, and a volume of 0 to 1 to steps of 0 to 100.
 * State comes in through the setters, which block a slider's signals while they write to it; what
 * the viewer does goes out as signals. Without that block, showing a position would ask for a seek
 * to it.
 */
#include "works/work_movie_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <cmath>

#include "design/controls/direct_slider.h"
#include "design/symbol_icons.h"

namespace works {

namespace {

// The scrub bar counts milliseconds.
constexpr double kScrubUnits = 1000;
constexpr int kIconSide = 16;

// Drawn at 32 pixels for a 16-pixel icon, so that it still has a pixel for each screen pixel at
// double density.
QIcon symbol(std::string_view name) {
  return QIcon(QPixmap::fromImage(design::symbolImage(name, kIconSide * 2, Qt::white)));
}

QToolButton* makeButton(QWidget* parent, const char* objectName) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setAutoRaise(true);
  button->setIconSize(QSize(kIconSide, kIconSide));
  return button;
}

// A click on either bar sets it where it lands, as a movie player's does.
QSlider* makeSlider(QWidget* parent, const char* objectName, int maximum) {
  auto* slider = new design::DirectSlider(Qt::Horizontal, parent);
  slider->setObjectName(QString::fromLatin1(objectName));
  slider->setRange(0, maximum);
  return slider;
}

}  // namespace

WorkMovieControls::WorkMovieControls(QWidget* parent)
    : QWidget(parent),
      playPause_(makeButton(this, "works.movie.playPause")),
      scrub_(makeSlider(this, "works.movie.scrub", 0)),
      time_(new QLabel(this)),
      mute_(makeButton(this, "works.movie.mute")),
      volume_(makeSlider(this, "works.movie.volume", 100)) {
  setFixedHeight(kHeight);
  time_->setObjectName(QStringLiteral("works.movie.time"));
  QPalette palette = time_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  time_->setPalette(palette);
  volume_->setMaximumWidth(80);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  row->addWidget(playPause_);
  row->addWidget(scrub_, 1);
  row->addWidget(time_);
  row->addWidget(mute_);
  row->addWidget(volume_);
  connect(playPause_, &QToolButton::clicked, this, &WorkMovieControls::playPauseClicked);
  connect(mute_, &QToolButton::clicked, this, &WorkMovieControls::muteClicked);
  // A drag or a click seeks once, where it ends; a key seeks at once.
  connect(scrub_, &QSlider::sliderReleased, this, &WorkMovieControls::seekToSlider);
  connect(scrub_, &QSlider::valueChanged, this, [this] {
    if (!scrub_->isSliderDown()) seekToSlider();
  });
  connect(volume_, &QSlider::valueChanged, this,
          [this](int value) { emit volumeRequested(static_cast<float>(value) / 100); });
  // The state before a movie plays. It is set after the connections are made, yet asks for
  // nothing, as both slider setters block the signals.
  setPlaying(false);
  setMuted(true);
  setVolume(1);
  setTimes(0, 0);
}

void WorkMovieControls::setPlaying(bool playing) {
  playPause_->setIcon(symbol(playing ? "pause.fill" : "play.fill"));
  playPause_->setAccessibleName(playing ? tr("Pause") : tr("Play"));
}

void WorkMovieControls::setMuted(bool muted) {
  mute_->setIcon(symbol(muted ? "speaker.slash.fill" : "speaker.wave.2.fill"));
  // The icon shows the present state, while the name says what a click will do.
  mute_->setAccessibleName(muted ? tr("Unmute") : tr("Mute"));
}

void WorkMovieControls::setVolume(float volume) {
  const QSignalBlocker blocker(volume_);
  // Rounded and not cut, so that 0.2999 shows as 30 and not 29.
  volume_->setValue(static_cast<int>(std::lround(volume * 100)));
}

void WorkMovieControls::setTimes(double current, double duration) {
  // An unknown, infinite or negative length counts as 0, which leaves the scrub bar with nowhere
  // to go.
  duration_ = std::isfinite(duration) ? std::max(duration, 0.0) : 0;
  time_->setText(formatTime(current) + QStringLiteral(" / ") + formatTime(duration_));
  // While the viewer holds the handle only the text moves on; setting the value would pull the
  // handle away from the pointer.
  if (scrub_->isSliderDown()) return;
  const QSignalBlocker blocker(scrub_);
  // The maximum goes first because setValue() clamps to the range: 12.5 of 75 seconds gives a
  // maximum of 75000 and then a value of 12500.
  scrub_->setMaximum(static_cast<int>(duration_ * kScrubUnits));
  scrub_->setValue(static_cast<int>(std::max(current, 0.0) * kScrubUnits));
}

QString WorkMovieControls::formatTime(double seconds) {
  // Fractions are cut, so a second shows once it is complete. 3661 gives 1 hour, 61 % 60 = 1
  // minute and 1 second: "1:01:01".
  const auto whole = static_cast<long long>(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0);
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours > 0)
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QChar('0'))
        .arg(rest, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QChar('0'));
}

void WorkMovieControls::seekToSlider() {
  emit seekRequested(static_cast<double>(scrub_->value()) / kScrubUnits);
}

void WorkMovieControls::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 150));
}

}  // namespace works

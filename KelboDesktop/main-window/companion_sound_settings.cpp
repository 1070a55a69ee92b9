/*
 * Keeps a mute button, a slider and a percentage in step with one audio session. User input only
 * calls the session; its change signals then lead to render(), which redraws the items from the
 * output volume. Two guards keep that loop stable: showing_ stops render()'s own slider move from
 * being written back as a volume, and a slider held down is not moved until its release.
 */
#include "main-window/companion_sound_settings.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QToolButton>

#include <cmath>

#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "main-window/login_environment.h"
#include "presentation/companion_audio_session.h"

namespace main_window {
namespace {

constexpr int kSymbolWidth = 24;
constexpr int kPercentWidth = 42;

}  // namespace

CompanionSoundSettings::CompanionSoundSettings(presentation::CompanionAudioSession& audio,
                                               QWidget* parent)
    : QWidget(parent),
      audio_(audio),
      strings_(new FollowedStrings(*this, [this] { render(); })),
      mute_(new QToolButton(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      percentage_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(design::KelboLayout::controlGap));

  mute_->setObjectName(QStringLiteral("settings.sound.mute"));
  mute_->setAutoRaise(true);
  mute_->setFixedWidth(kSymbolWidth);
  mute_->setIconSize(QSize(kSymbolWidth - 4, kSymbolWidth - 4));
  connect(mute_, &QAbstractButton::clicked, this, [this] { audio_.toggleMute(); });

  slider_->setObjectName(QStringLiteral("settings.sound.volume"));
  slider_->setRange(0, kSliderScale);
  // One step is 100 positions, or 1 percent of the volume; a page is 10 percent.
  slider_->setSingleStep(kSliderScale / 100);
  slider_->setPageStep(kSliderScale / 10);
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // Without the showing_ check, muting at 0.8 would move the slider to 0 and write that 0 over
    // the volume.
    if (!showing_) audio_.setVolume(static_cast<double>(value) / kSliderScale);
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    audio_.flush();
    // render() leaves the slider alone during a drag, so this call brings it to the session's
    // volume once it is up.
    render();
  });

  percentage_->setFont(design::KelboTypography::body());
  percentage_->setFixedWidth(kPercentWidth);
  percentage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette secondary = percentage_->palette();
  secondary.setColor(QPalette::WindowText, design::secondaryColor(secondary));
  percentage_->setPalette(secondary);

  row->addWidget(mute_);
  row->addWidget(slider_, 1);
  row->addWidget(percentage_);

  connect(&audio, &presentation::CompanionAudioSession::outputVolumeChanged, this,
          [this] { render(); });
  connect(&audio, &presentation::CompanionAudioSession::preferencesChanged, this,
          [this] { render(); });
  render();
}

QString CompanionSoundSettings::percentText(float outputVolume) {
  // The float product matters: 0.285f * 100.0f is 28.5 and gives 29%, while 0.285 * 100 in double
  // falls just below 28.5 and would give 28%.
  return QString::number(std::lround(outputVolume * 100.0f)) + QLatin1Char('%');
}

const char* CompanionSoundSettings::symbolName(float outputVolume) {
  return outputVolume == 0 ? "speaker.slash.fill" : "speaker.wave.2.fill";
}

void CompanionSoundSettings::render() {
  const float volume = audio_.outputVolume();
  const qreal scale = devicePixelRatioF();
  // The image is made in device pixels and then tagged with the ratio: at a ratio of 2, the
  // 20-wide icon gets 40 pixels and stays sharp.
  QPixmap symbol = QPixmap::fromImage(
      design::symbolImage(symbolName(volume), static_cast<int>(mute_->iconSize().width() * scale),
                          design::primaryColor(palette())));
  symbol.setDevicePixelRatio(scale);
  mute_->setIcon(QIcon(symbol));
  mute_->setProperty("symbol", QString::fromLatin1(symbolName(volume)));
  mute_->setAccessibleName(
      strings_->text(volume == 0 ? design::CopyKey::unmute : design::CopyKey::mute));
  slider_->setAccessibleName(strings_->text(design::CopyKey::volume));
  percentage_->setText(percentText(volume));
  // This return must stay after the other updates, so that icon and percentage still follow a
  // drag.
  if (slider_->isSliderDown()) return;
  showing_ = true;
  // lround, not truncation: 0.285f * 10000 is slightly under 2850 and would otherwise land on
  // 2849. setValue emits valueChanged before it returns, so the flag covers it.
  slider_->setValue(static_cast<int>(std::lround(static_cast<double>(volume) * kSliderScale)));
  showing_ = false;
}

}  // namespace main_window

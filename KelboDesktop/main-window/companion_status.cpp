/*
 * Draws a phase badge and runs its cross-fade and spinner. setPhase() keeps the old phase in
 * leaving_ while fade_ runs from 0 to 1; painting gives the new row that value as opacity and the
 * old row the remainder. When the value reaches 1, leaving_ is cleared and the layout is asked for
 * a new size. The spinner timer runs only while the current phase is preparing.
 */
#include "main-window/companion_status.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimerEvent>

#include <cmath>

#include "design/controls/animated_value.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/companion_phase_title.h"

namespace design {

using companions::CompanionPhase;

PhaseIcon phaseIcon(CompanionPhase phase) {
  if (phase == CompanionPhase::preparing) return PhaseIcon::busyIndicator;
  if (phase == CompanionPhase::playing) return PhaseIcon::greenDot;
  return PhaseIcon::symbol;
}

const char* phaseSymbol(CompanionPhase phase) {
  switch (phase) {
    case CompanionPhase::idle:
    case CompanionPhase::recovering:
      return "circle.dotted";
    case CompanionPhase::paused:
    case CompanionPhase::resting:
      return "pause.circle";
    case CompanionPhase::hidden:
      return "eye.slash";
    case CompanionPhase::failed:
      return "exclamationmark.circle";
    case CompanionPhase::preparing:
    case CompanionPhase::playing:
      return "";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new phase is not handled above.
  return "";
}

// The fade starts at its end value, 1, so the first phase is fully opaque with no animation.
CompanionStatus::CompanionStatus(CompanionPhase phase, QWidget* parent)
    : QWidget(parent), phase_(phase), fade_(new AnimatedValue(this, 1)) {
  installControlAccessibility();
  setFont(KelboTypography::status());
  connect(fade_, &AnimatedValue::changed, this, [this](qreal value) {
    emit drawingChanged();
    if (value < 1 || !leaving_) return;
    // The width held for the leaving name is given back.
    leaving_.reset();
    updateGeometry();
  });
  followSpinner();
}

void CompanionStatus::setPhase(CompanionPhase phase) {
  if (phase == phase_) return;
  // Has to be set before the fade starts, since painting and sizeHint() read it. It holds a single
  // phase: going from preparing to playing to paused within one fade drops preparing at once and
  // fades playing out.
  leaving_ = phase_;
  phase_ = phase;
  fade_->pulse(0, 1, KelboMotion::response(UiEnvironment(*this).reduceMotion()));
  // With no animation running there is no old row to fade, so it is dropped here and the new phase
  // simply replaces it.
  if (!fade_->isAnimating()) leaving_.reset();
  followSpinner();
  updateGeometry();
  update();
  emit drawingChanged();
}

QString CompanionStatus::titleOf(CompanionPhase phase) const {
  const auto key = main_window::titleKey(phase);
  if (AppLocalization* strings = UiEnvironment(*this).strings()) return strings->text(key);
  // The length is passed along with the data, so the key's name need not end in a zero byte.
  return QString::fromUtf8(rawValue(key).data(), static_cast<int>(rawValue(key).size()));
}

QString CompanionStatus::title() const { return titleOf(phase_); }

std::optional<qreal> CompanionStatus::leavingOpacity() const {
  if (!leaving_) return std::nullopt;
  return 1 - fade_->value();
}

qreal CompanionStatus::enteringOpacity() const { return fade_->value(); }

QSize CompanionStatus::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal width = metrics.horizontalAdvance(title());
  // During a fade the wider of the two names counts, so the old name is not cut off when a shorter
  // one follows.
  if (leaving_) width = std::max(width, metrics.horizontalAdvance(titleOf(*leaving_)));
  width += kIconBox + KelboLayout::textGap;
  const qreal height = std::max(KelboLayout::statusHeight, metrics.height());
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CompanionStatus::paintRow(QPainter& painter, CompanionPhase phase, qreal opacity) const {
  if (opacity <= 0) return;
  const QString text = titleOf(phase);
  const QFontMetricsF metrics(font());
  const qreal rowWidth = kIconBox + KelboLayout::textGap + metrics.horizontalAdvance(text);
  // Each row is centred by its own width, so during a fade two names of different length have
  // their icons at different places.
  const qreal left = (width() - rowWidth) / 2;
  const QRectF iconBox(left, (height() - kIconBox) / 2, kIconBox, kIconBox);
  const QColor ink = secondaryColor(palette());
  painter.save();
  painter.setOpacity(opacity);
  switch (phaseIcon(phase)) {
    case PhaseIcon::symbol: {
      const qreal side = 11;
      drawSymbol(painter, phaseSymbol(phase),
                 QRectF(iconBox.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), ink);
      break;
    }
    case PhaseIcon::busyIndicator: {
      const qreal side = busyIndicatorSide(ControlSize::mini);
      paintBusyIndicator(painter,
                         QRectF(iconBox.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                         ink, spinnerStep_);
      break;
    }
    case PhaseIcon::greenDot:
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(withOpacity(systemGreen(UiEnvironment(*this).colorScheme()), 0.85));
      painter.drawEllipse(iconBox.center(), 2.5, 2.5);
      break;
  }
  // Must follow the switch: the green dot leaves the painter with no pen, and text drawn that way
  // would not appear.
  painter.setPen(ink);
  painter.setFont(font());
  // The extra unit of width keeps rounding from clipping the end of the name.
  painter.drawText(QRectF(iconBox.right() + KelboLayout::textGap, 0,
                          metrics.horizontalAdvance(text) + 1, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text);
  painter.restore();
}

void CompanionStatus::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // leavingOpacity() has a value only when leaving_ does, which makes the dereference valid. The
  // old row is painted first and so lies beneath the new one.
  if (const auto leaving = leavingOpacity()) paintRow(painter, *leaving_, *leaving);
  paintRow(painter, phase_, enteringOpacity());
}

void CompanionStatus::followSpinner() {
  if (phase_ == CompanionPhase::preparing) {
    // Integer division gives 83 ms a step, so the twelve steps take about a second. Once the phase
    // changes the timer stops, and a leaving spinner fades out at its last step.
    spinner_.start(1000 / 12, this);
  } else {
    spinner_.stop();
  }
}

void CompanionStatus::timerEvent(QTimerEvent* event) {
  if (event->timerId() != spinner_.timerId()) return QWidget::timerEvent(event);
  // Checked at each tick with the timer left running, so a change of the setting takes effect at
  // the next tick without a restart.
  if (UiEnvironment(*this).reduceMotion()) return;
  spinnerStep_ = (spinnerStep_ + 1) % 12;
  update();
  emit drawingChanged();
}

}  // namespace design

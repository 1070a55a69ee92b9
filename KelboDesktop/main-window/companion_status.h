// The phase badge of a desktop pet: a small icon in a 14-point box and the
// phase's name in the status font and secondary colour, at least 20 points
// high. A phase change cross-fades the old row out and the new one in,
// ease-in-out over 0.18 s, or swaps at once under reduce motion; nothing
// plays when the badge is made. Accessibility tools read one static text,
// the name.
//
// A widget; GUI thread only. The texts come from the window's
// AppLocalization; without one a phase shows its key's name.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <optional>

#include "companions/companion_phase.h"
#include "design/controls/accessible_control.h"

namespace design {

class AnimatedValue;

// What stands for a phase beside its name.
enum class PhaseIcon { symbol, busyIndicator, greenDot };
PhaseIcon phaseIcon(companions::CompanionPhase phase);
// The symbol of a phase drawn as one; empty for the others.
const char* phaseSymbol(companions::CompanionPhase phase);

class CompanionStatus : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr qreal kIconBox = 14;

  explicit CompanionStatus(companions::CompanionPhase phase, QWidget* parent = nullptr);

  companions::CompanionPhase phase() const { return phase_; }
  void setPhase(companions::CompanionPhase phase);
  // The shown phase's name.
  QString title() const;
  // The opacity of the row leaving, while a change cross-fades; none at
  // rest.
  std::optional<qreal> leavingOpacity() const;
  qreal enteringOpacity() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibleText() const override { return title(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

 signals:
  // After each change of what it draws: a new phase, a step of the
  // cross-fade or of the spinner.
  void drawingChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QString titleOf(companions::CompanionPhase phase) const;
  void paintRow(QPainter& painter, companions::CompanionPhase phase, qreal opacity) const;
  void followSpinner();

  companions::CompanionPhase phase_;
  std::optional<companions::CompanionPhase> leaving_;
  AnimatedValue* fade_;
  QBasicTimer spinner_;
  int spinnerStep_ = 0;
};

}  // namespace design

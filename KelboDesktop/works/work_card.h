// The work cards of the works page's two lists.
//
// - WorkCardStyle: the look of a card button: a 1-point rim of radius 16
//   inside its border, in the primary colour at 0.16 while the pointer is
//   over the card and clear otherwise (eased out over 0.14 s); the whole
//   card at 0.85 opacity while pressed (eased out over 0.08 s); both at once
//   under reduce motion. A member of its button, fed its events.
// - WorkCardButton: a button drawn as a card on the solid-canvas surface
//   with that style; its content is laid out by its owner. It shows the
//   platform's focus ring only while its owner says keyboard focus is
//   shown.
//
// Widgets; GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <tuple>

#include "design/controls/accessible_control.h"
#include "design/controls/hover_flag.h"
#include "design/ui_environment.h"

class QGraphicsOpacityEffect;

namespace design {
class AnimatedValue;
}

namespace works {

class WorkCardStyle {
 public:
  static constexpr qreal kRimOpacity = 0.16;
  static constexpr qreal kPressedOpacity = 0.85;
  static constexpr double kPressSeconds = 0.08;

  explicit WorkCardStyle(QAbstractButton& button);

  bool hovering() const { return hover_.isOn(); }
  qreal rimOpacity() const;
  qreal opacity() const;
  // Follows the pointer and the pressed flag; call from the button's
  // event().
  void follow(const QEvent& event);
  // Strokes the rim inside `card`.
  void paintRim(QPainter& painter, const QRectF& card) const;

 private:
  void applyOpacity(qreal value);

  QAbstractButton& button_;
  design::HoverFlag hover_{design::HoverFlag::Policy::anyWindow};
  bool wasDown_ = false;
  design::AnimatedValue* rim_;
  design::AnimatedValue* opacity_;
  QGraphicsOpacityEffect* effect_ = nullptr;
};

class WorkCardButton : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  explicit WorkCardButton(QWidget* parent = nullptr);

  const WorkCardStyle& style() const { return style_; }
  void setFocusRingShown(bool shown);
  bool focusRingShown() const { return focusRingShown_; }

  QString accessibleText() const override { return accessibleLabel_; }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  void setAccessibleLabel(const QString& label) { accessibleLabel_ = label; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const QPixmap& surface();

  WorkCardStyle style_;
  bool focusRingShown_ = true;
  QPixmap surface_;
  qreal surfaceScale_ = 0;
  QColor surfaceCanvas_;
  std::tuple<bool, bool, design::ColorScheme> surfaceLook_{};
  QString accessibleLabel_;
};

}  // namespace works

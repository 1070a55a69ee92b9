// The action button of the pages and the sign-in window, in one of the two
// emphases: primary, a prominent button filled with the control ink; or
// secondary, a bordered button. Both use the label font and a control size
// (large unless given; see system_colors.h for the heights). The ink of a
// primary button's title follows primaryActionInk(). Neither look adds a
// hover state; the pressed bezel darkens as a platform button does.
//
// A widget; GUI thread only.
#pragma once

#include <QAbstractButton>

#include "design/controls/accessible_control.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"

namespace design {

// The title colour of a primary action: secondary when disabled, else
// primary in an inactive window, else black in dark and white in light.
QColor primaryActionInk(bool enabled, bool active, ColorScheme scheme, const QPalette& palette);

class KelboActionButton : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  KelboActionButton(const QString& title, KelboActionEmphasis emphasis,
                    ControlSize size = ControlSize::large, QWidget* parent = nullptr);

  KelboActionEmphasis emphasis() const { return emphasis_; }
  ControlSize controlSize() const { return size_; }
  // The colour the title is drawn in now.
  QColor titleColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  KelboActionEmphasis emphasis_;
  ControlSize size_;
};

}  // namespace design

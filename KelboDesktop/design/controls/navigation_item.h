// One page entry of the sidebar: a 32-point rounded tile holding the page's
// symbol (its selected variant while selected), then the title. The tile
// fills with the primary colour when the entry is selected or hovered
// (navigationTileOpacity); symbol and title are primary while highlighted,
// secondary otherwise; the row dims in an inactive window (0.72) and when
// disabled (0.4). Hover and selection changes animate with the navigation
// motion; a press dims the row (NavigationPressStyle). Accessibility tools
// read the title, and whether the entry is selected.
//
// A widget; GUI thread only.
#pragma once

#include <QAbstractButton>

#include "design/controls/accessible_control.h"
#include "design/controls/hover_flag.h"
#include "design/controls/navigation_press.h"

namespace design {

class AnimatedValue;

struct NavigationState {
  bool selected = false;
  bool hovering = false;
  bool enabled = true;
  bool active = true;
  bool increasedContrast = false;
};

// Selected, or hovered while enabled in an active window.
bool navigationHighlighted(const NavigationState& state);
// The primary colour's opacity in the icon tile.
qreal navigationTileOpacity(const NavigationState& state);
// 1 enabled in an active window, 0.72 in an inactive one, 0.4 disabled.
qreal navigationRowOpacity(bool enabled, bool active);

class KelboNavigationItem : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  KelboNavigationItem(const QString& title, const QString& symbol, const QString& selectedSymbol,
                      bool isSelected, QWidget* parent = nullptr);

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHovering() const { return hover_.isOn(); }
  NavigationState state() const;
  // What is drawn now, animations included.
  qreal tileOpacity() const;
  qreal selectedSymbolOpacity() const;
  qreal rowOpacity() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool accessibleSelected() const override { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void follow();

  QString symbol_;
  QString selectedSymbol_;
  bool selected_;
  HoverFlag hover_{HoverFlag::Policy::anyWindow};
  NavigationPressStyle press_{*this};
  AnimatedValue* tile_;
  AnimatedValue* selection_;
  AnimatedValue* highlight_;
};

}  // namespace design

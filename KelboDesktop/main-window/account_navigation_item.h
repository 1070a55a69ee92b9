// The signed-in account's row in the sidebar: avatar (32 points), the
// display name (one line, cut at the tail) above the public handle (one
// line, cut in the middle, the full handle as its tooltip), and a trailing
// chevron; on a 12-point rounded plate of the primary colour at 0.075 when
// selected, 0.04 when hovered. The pointer's entry counts only while the
// window is active. Accessibility tools read "<account>, <name>, <handle>"
// (an empty last part without a handle), and whether it is selected.
//
// A widget; GUI thread only. Texts come from the window's AppLocalization.
#pragma once

#include <QAbstractButton>

#include <optional>

#include "account/account_records.h"
#include "design/controls/accessible_control.h"
#include "design/controls/hover_flag.h"
#include "design/controls/navigation_press.h"

namespace design {

class AnimatedValue;
class AppLocalization;
class AvatarView;

// The handle of a public UID: the uid trimmed, formatted into the
// "accountUID" text; none when absent, blank, or when the translated text's
// placeholders do not match.
std::optional<QString> accountHandle(const AppLocalization& strings,
                                     const std::optional<std::string>& publicUID);

class AccountNavigationItem : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  AccountNavigationItem(account::LocalAccount account, bool isSelected, QWidget* parent = nullptr);

  const account::LocalAccount& account() const { return account_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHovering() const { return hover_.isOn(); }
  std::optional<QString> handle() const;
  // The plate's opacity now (0, 0.04 or 0.075 at rest).
  qreal plateOpacity() const;
  AvatarView* avatar() const { return avatar_; }

  QSize sizeHint() const override;

  QString accessibleText() const override;
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool accessibleSelected() const override { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  QRectF handleRect() const;

  account::LocalAccount account_;
  bool selected_;
  HoverFlag hover_{HoverFlag::Policy::activeOnly};
  NavigationPressStyle press_{*this};
  AnimatedValue* plate_;
  AvatarView* avatar_;
};

}  // namespace design

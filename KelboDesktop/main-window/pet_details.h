// The family row of the selected pet's card: up to four overlapping member
// avatars with a "+n" badge for the members not shown, the family's name
// (or "family"), the members' names joined by " · " (capped before layout,
// at most two lines), and the user's role. Avatars keep AvatarView's own
// address rule. The row reads as one accessibility element.
//
// A widget; GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "design/controls/accessible_control.h"
#include "engine-bridge/desktop_pet.h"

namespace design {
class AvatarView;
class LimitedText;
}  // namespace design

namespace main_window {

inline constexpr int kMaxShownMembers = 4;

// How many avatars show: at most four.
int shownMemberCount(const engine_bridge::DesktopPet::Family& family);
// The badge's number, when there is a badge.
std::optional<int64_t> hiddenMemberCount(const engine_bridge::DesktopPet::Family& family);
// Every member's non-empty name in order, joined by " · ", cut once it is
// longer than the texts the page keeps.
QString memberNames(const std::vector<engine_bridge::DesktopPet::Member>& members);

// The "+n" badge on its circle, its count shrunk, then elided, to fit.
class CountBadge : public QWidget {
 public:
  explicit CountBadge(QWidget* parent);
  void setCount(const QString& count);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString count_;
};

// The avatars drawn overlapping, 30 points each, 8 points over the one
// before, then the badge over the last one.
class MemberAvatars : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kSide = 30;
  static constexpr qreal kOverlap = 8;
  // The badge's text keeps this far from the circle's sides.
  static constexpr qreal kBadgeInset = 3;

  explicit MemberAvatars(QWidget* parent = nullptr);

  void setFamily(const engine_bridge::DesktopPet::Family& family);
  const std::vector<design::AvatarView*>& avatars() const { return avatars_; }
  // "+n", or empty without a badge.
  const QString& badge() const { return badge_; }
  QRectF badgeRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  std::vector<design::AvatarView*> avatars_;
  std::vector<QWidget*> rings_;
  QString badge_;
  CountBadge* badgeView_;
};

class DesktopPetDetails : public QWidget, public design::AccessibleControl {
  Q_OBJECT

 public:
  explicit DesktopPetDetails(const engine_bridge::DesktopPet& pet, QWidget* parent = nullptr);

  void setPet(const engine_bridge::DesktopPet& pet);

  MemberAvatars* avatars() const { return avatars_; }
  QString familyName() const;
  // Empty when no member has a name.
  QString namesLine() const;
  QString role() const;
  bool namesLineShown() const;

  QString accessibleText() const override;
  QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }

 private:
  MemberAvatars* avatars_;
  design::LimitedText* name_;
  design::LimitedText* names_;
  design::LimitedText* role_;
};

}  // namespace main_window

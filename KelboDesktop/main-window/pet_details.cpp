/*
 * Shows the family a pet belongs to: a row of overlapping member avatars with a "+n" badge, the
 * family's name, a line of member names and the current user's role. DesktopPetDetails::setPet()
 * fills all of it and can be called again for another pet or for new data. It hands the family to
 * MemberAvatars, which keeps the avatar widgets it has and adds or removes only the difference.
 * The small functions between them decide how many members are shown, how many are left to the
 * badge and how the names are joined.
 */
#include "main-window/pet_details.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/brand.h"
#include "design/controls/avatar_view.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/fitted_line.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace main_window {

using design::LimitedText;
using engine_bridge::DesktopPet;
namespace KelboLayout = design::KelboLayout;

namespace {

// Falls back to the key's own raw value when the widget's environment has no localization, so a
// label is never blank for lack of one.
QString text(const QWidget& widget, design::CopyKey key) {
  if (design::AppLocalization* strings = design::UiEnvironment(widget).strings()) {
    return strings->text(key);
  }
  const auto raw = design::rawValue(key);
  return QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}

// The ring in the window's colour that parts an avatar from the one below.
class AvatarRing : public QWidget {
 public:
  explicit AvatarRing(QWidget* parent) : QWidget(parent) {
    // The ring covers its avatar, and without this it would take the pointer and hide the avatar's
    // tooltip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(design::Brand::canvas(palette()), 2));
    painter.setBrush(Qt::NoBrush);
    // A pen 2 wide is centred on the outline, so the inset of 1 keeps its outer edge on the
    // widget's bounds instead of cut off by them.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

}  // namespace

// The "+n" badge, above the last avatar as each avatar is above the one
// before. A count too long for the circle shrinks, then elides, inside it.
CountBadge::CountBadge(QWidget* parent) : QWidget(parent) {
  // Pointer events pass to the parent, whose tooltip has the count in full.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CountBadge::setCount(const QString& count) {
  count_ = count;
  update();
}

void CountBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(design::thinMaterial(palette()));
  painter.drawEllipse(QRectF(rect()));
  // The text is fitted to the circle's width less the inset on both sides, and drawn in the font
  // that the fitting returns.
  const QRectF inside =
      QRectF(rect()).adjusted(MemberAvatars::kBadgeInset, 0, -MemberAvatars::kBadgeInset, 0);
  const design::FittedLine count =
      design::fitLine(count_, design::KelboTypography::caption(), inside.width());
  painter.setFont(count.font);
  painter.setPen(design::primaryColor(palette()));
  painter.drawText(inside, Qt::AlignCenter, count.text);
}

int shownMemberCount(const DesktopPet::Family& family) {
  return static_cast<int>(std::min<size_t>(kMaxShownMembers, family.members.size()));
}

// Counts from the family's stated total, not from the length of the member list, which may be
// shorter: a total of 12 with 3 shown gives 9. A total at or below the shown number gives none, so
// there is never a "+0" or a negative badge.
std::optional<int64_t> hiddenMemberCount(const DesktopPet::Family& family) {
  const int shown = shownMemberCount(family);
  if (family.member_count <= shown) return std::nullopt;
  return family.member_count - shown;
}

QString memberNames(const std::vector<DesktopPet::Member>& members) {
  static const QString separator = QStringLiteral(" \u00B7 ");
  QString line;
  for (const DesktopPet::Member& member : members) {
    // Unnamed members are skipped before the separator is added, so "A", "" and "B" give "A · B"
    // without a doubled dot.
    if (member.name.empty()) continue;
    if (!line.isEmpty()) line += separator;
    line += design::capped(member.name);
    // Stops as soon as the line is longer than can be shown, so a very large family doesn't build
    // a string that is then thrown away.
    if (line.size() > design::kMaxShownText) return design::capped(line);
  }
  return line;
}

MemberAvatars::MemberAvatars(QWidget* parent) : QWidget(parent), badgeView_(new CountBadge(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  badgeView_->hide();
}

void MemberAvatars::setFamily(const DesktopPet::Family& family) {
  const int shown = shownMemberCount(family);
  // `avatars_` and `rings_` stay the same length, and an index means the same member in both.
  // Surplus pairs go from the end, so the remaining ones keep their places.
  while (static_cast<int>(avatars_.size()) > shown) {
    delete avatars_.back();
    delete rings_.back();
    avatars_.pop_back();
    rings_.pop_back();
  }
  for (int index = 0; index < shown; ++index) {
    const DesktopPet::Member& member = family.members[static_cast<size_t>(index)];
    const QString name = design::capped(member.name);
    // An index equal to the size is the first without widgets. The ring is created after its
    // avatar, and each pair after the one before, because later siblings stand above earlier ones.
    if (index == static_cast<int>(avatars_.size())) {
      auto* avatar = new design::AvatarView(member.avatar_url, name, kSide, this);
      auto* ring = new AvatarRing(this);
      const QRect place(static_cast<int>(index * (kSide - kOverlap)), 0, static_cast<int>(kSide),
                        static_cast<int>(kSide));
      avatar->setGeometry(place);
      ring->setGeometry(place);
      // Children added to a parent that is already visible stay hidden until they are shown
      // explicitly.
      avatar->show();
      ring->show();
      avatars_.push_back(avatar);
      rings_.push_back(ring);
    } else {
      // A place depends only on the index, so a reused avatar needs new content but no new
      // geometry.
      avatars_[static_cast<size_t>(index)]->setUrl(member.avatar_url);
      avatars_[static_cast<size_t>(index)]->setName(name);
    }
    avatars_[static_cast<size_t>(index)]->setToolTip(name);
  }
  const auto hidden = hiddenMemberCount(family);
  badge_ = hidden ? QStringLiteral("+%1").arg(*hidden) : QString();
  // The tooltip reads a shortened count whole.
  setToolTip(badge_);
  badgeView_->setCount(badge_);
  // The badge's place follows from the number of avatars, so it is set only after the loops above
  // have settled that number.
  badgeView_->setGeometry(badgeRect().toRect());
  badgeView_->setVisible(!badge_.isEmpty());
  // The badge was created in the constructor, so avatars added since would otherwise cover it.
  badgeView_->raise();
  // The size hint depends on the number of avatars and on the badge, and the layout must ask for
  // it again.
  updateGeometry();
}

QRectF MemberAvatars::badgeRect() const {
  const qreal left = avatars_.size() * (kSide - kOverlap);
  return QRectF(left, 0, kSide, kSide);
}

QSize MemberAvatars::sizeHint() const {
  const qreal count = static_cast<qreal>(avatars_.size()) + (badge_.isEmpty() ? 0 : 1);
  // Neighbours share one overlap, so three avatars and a badge take 4 × kSide − 3 × kOverlap.
  // Nothing to show is handled apart, as the formula would leave one overlap of width.
  const qreal width = count == 0 ? 0 : count * kSide - (count - 1) * kOverlap;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(kSide)};
}

DesktopPetDetails::DesktopPetDetails(const DesktopPet& pet, QWidget* parent)
    : QWidget(parent),
      avatars_(new MemberAvatars(this)),
      name_(new LimitedText(design::KelboTypography::label(), 2, LimitedText::Tone::primary, this)),
      names_(new LimitedText(design::KelboTypography::supporting(), 2, LimitedText::Tone::secondary,
                             this)),
      role_(new LimitedText(design::KelboTypography::supporting(), 1, LimitedText::Tone::secondary,
                            this)) {
  design::installControlAccessibility();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(KelboLayout::controlGap));
  row->addWidget(avatars_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(static_cast<int>(KelboLayout::smallGap));
  texts->addWidget(name_);
  texts->addWidget(names_);
  // Takes the spare height below the texts, which keeps them at the top, level with the avatars
  // and the role.
  texts->addStretch();
  row->addLayout(texts, 1);
  row->addSpacing(static_cast<int>(KelboLayout::textGap));
  row->addWidget(role_, 0, Qt::AlignTop);
  role_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // Comes last, since it fills the avatars and labels created above.
  setPet(pet);
}

void DesktopPetDetails::setPet(const DesktopPet& pet) {
  const DesktopPet::Family& family = pet.family;
  avatars_->setFamily(family);
  name_->setText(family.name.empty() ? text(*this, design::CopyKey::family)
                                     : design::capped(family.name));
  const QString names = memberNames(family.members);
  names_->setText(names);
  // With no named member the line is hidden, so it takes no room in the layout.
  names_->setVisible(!names.isEmpty());
  // Only the value 1 reads as owner; every other value is shown as a member.
  role_->setText(text(*this, family.current_user_role == 1 ? design::CopyKey::familyOwner
                                                           : design::CopyKey::familyMember));
  // Must follow setText(), as the width is fixed to what the new text asks for.
  role_->setFixedWidth(role_->sizeHint().width());
}

QString DesktopPetDetails::familyName() const { return name_->text(); }
QString DesktopPetDetails::namesLine() const { return names_->text(); }
QString DesktopPetDetails::role() const { return role_->text(); }
// Asks whether the line itself was hidden, not whether it is on screen, so the answer is right
// even before the window is shown.
bool DesktopPetDetails::namesLineShown() const { return !names_->isHidden(); }

// Reads as family name, member names and role, separated by commas; the names are left out when
// their line is hidden, which avoids an empty part.
QString DesktopPetDetails::accessibleText() const {
  QStringList parts{familyName()};
  if (namesLineShown()) parts << namesLine();
  parts << role();
  return parts.join(QStringLiteral(", "));
}

}  // namespace main_window

/*
 * Runs one selectable account row, a button that paints its own plate, texts and chevron and
 * leaves the picture to a child widget. Events pass through event(), which updates hover and
 * press; follow() then turns selection and hover into a target opacity that the plate animates
 * towards and paintEvent() reads. The handle is worked out afresh at each use, so size, painting,
 * tooltip and accessible text agree on whether there is one. Painting and tooltip also share
 * handleRect(), which keeps the tooltip's area on the drawn line.
 */
#include "main-window/account_navigation_item.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

#include "design/app_localization.h"
#include "design/controls/animated_value.h"
#include "design/controls/avatar_view.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace design {
namespace {

constexpr qreal kPad = KelboLayout::textGap;
constexpr qreal kAvatar = 32;
constexpr qreal kGap = KelboLayout::controlGap;
constexpr qreal kChevron = 10;
constexpr qreal kLineGap = 2;
// Both text lines start here, past the padding, the avatar and one gap. resizeEvent() puts the
// avatar at kPad, so the two places must change together.
constexpr qreal kTextLeft = kPad + kAvatar + kGap;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Trims before testing for emptiness, so " 42 \n" gives the same handle as "42" and a uid of
// spaces gives none. A FormatError becomes "no handle" here, which keeps it from escaping into
// callers such as paintEvent().
std::optional<QString> accountHandle(const AppLocalization& strings,
                                     const std::optional<std::string>& publicUID) {
  if (!publicUID) return std::nullopt;
  const QString uid = fromStd(*publicUID).trimmed();
  if (uid.isEmpty()) return std::nullopt;
  try {
    return strings.format(CopyKey::accountUID, {{QStringLiteral("uid"), uid}});
  } catch (const AppLocalization::FormatError&) {
    return std::nullopt;
  }
}

// The parameter is moved into account_ first, so the avatar must be built from account_. This
// relies on account_ being declared before avatar_, since members are initialised in declaration
// order. The plate starts at its resting value, so a row created as selected does not fade in.
AccountNavigationItem::AccountNavigationItem(account::LocalAccount account, bool isSelected,
                                             QWidget* parent)
    : QAbstractButton(parent),
      account_(std::move(account)),
      selected_(isSelected),
      plate_(new AnimatedValue(this, isSelected ? 0.075 : 0)),
      avatar_(new AvatarView(account_.avatarURL, fromStd(account_.displayName), kAvatar, this)) {
  installControlAccessibility();
  setText(fromStd(account_.displayName));
  setFont(KelboTypography::label());
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The avatar is a child widget on top of the row; without this, presses on it would not go
  // straight to the button.
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The press dims the whole row, the avatar with it.
  press_.setOnChange([this](qreal opacity) { avatar_->setOpacity(opacity); });
}

void AccountNavigationItem::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  follow();
}

std::optional<QString> AccountNavigationItem::handle() const {
  AppLocalization* strings = UiEnvironment(*this).strings();
  if (!strings) return std::nullopt;
  return accountHandle(*strings, account_.publicUID);
}

qreal AccountNavigationItem::plateOpacity() const { return plate_->value(); }

// The separators are fixed. With no strings installed both title and handle are empty, so a name
// "A" reads ", A, ".
QString AccountNavigationItem::accessibleText() const {
  AppLocalization* strings = UiEnvironment(*this).strings();
  const QString title = strings ? strings->text(CopyKey::account) : QString();
  return title + QStringLiteral(", ") + fromStd(account_.displayName) + QStringLiteral(", ") +
         handle().value_or(QString());
}

// Selection outranks hover: a selected row aims for 0.075 with or without the pointer, and one
// deselected under the pointer falls back to 0.04, not 0. Call this after a change to selected_ or
// hover_, or the plate stays at its old target.
void AccountNavigationItem::follow() {
  const qreal target = selected_ ? 0.075 : hover_.isOn() ? 0.04 : 0;
  plate_->animateTo(target, KelboMotion::navigation(UiEnvironment(*this).reduceMotion()));
}

bool AccountNavigationItem::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const auto shown = handle();
    // Both the pointer position and the rectangle are in the row's own coordinates. The handle is
    // tested first because handleRect() gives a rectangle even when no handle is drawn.
    if (shown && handleRect().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), *shown, this);
    } else {
      QToolTip::hideText();
      // Qt offers an ignored tooltip request to the parent widget next, although this function
      // returns true.
      event->ignore();
    }
    return true;
  }
  // The base class goes first, so hover and press are brought up to date after the button has
  // changed its own state.
  const bool handled = QAbstractButton::event(event);
  if (hover_.handle(*event, *this)) follow();
  press_.follow();
  return handled;
}

QSize AccountNavigationItem::sizeHint() const {
  const qreal name = QFontMetricsF(KelboTypography::label()).height();
  const qreal caption = QFontMetricsF(KelboTypography::caption()).height();
  const qreal text = handle() ? name + kLineGap + caption : name;
  // The taller of avatar and text decides. While the text fits in 32, the height is 2 * 8 + 32 =
  // 48 with or without a handle. Rounding up keeps fractional font heights from being cut.
  return {220, static_cast<int>(std::ceil(2 * kPad + std::max(kAvatar, text)))};
}

void AccountNavigationItem::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // No layout manages the avatar, so it is centred by hand: in a row 48 high its top is (48 - 32)
  // / 2 = 8.
  avatar_->move(static_cast<int>(kPad), static_cast<int>(std::lround((height() - kAvatar) / 2)));
}

// Assumes both lines are present, so use it only after checking handle(). With a name 16 high and
// a caption 14 high, the block is 16 + 2 + 14 = 32; in a row of 48 it starts at 8 and the handle
// at 26. The width stops at 0 when the row is narrower than its fixed parts.
QRectF AccountNavigationItem::handleRect() const {
  const qreal name = QFontMetricsF(KelboTypography::label()).height();
  const qreal caption = QFontMetricsF(KelboTypography::caption()).height();
  const qreal top = (height() - (name + kLineGap + caption)) / 2;
  const qreal right = width() - kPad - kChevron - kGap;
  return QRectF(kTextLeft, top + name + kLineGap, std::max<qreal>(right - kTextLeft, 0), caption);
}

void AccountNavigationItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // This covers what the painter draws below. The avatar paints itself and gets its opacity from
  // the callback set in the constructor.
  painter.setOpacity(press_.opacity());
  const QColor primary = primaryColor(palette());
  if (plate_->value() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primary, plate_->value()));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
  const auto shownHandle = handle();
  const QFontMetricsF nameMetrics(KelboTypography::label());
  const QFontMetricsF captionMetrics(KelboTypography::caption());
  const qreal right = width() - kPad - kChevron - kGap;
  const qreal textWidth = std::max<qreal>(right - kTextLeft, 0);
  // Without a handle the block is the name alone, which centres it in the row. With one, the sum
  // must equal the one in handleRect(), or the two lines would drift apart.
  const qreal block = nameMetrics.height() + (shownHandle ? kLineGap + captionMetrics.height() : 0);
  const qreal top = (height() - block) / 2;

  painter.setPen(primary);
  painter.setFont(KelboTypography::label());
  painter.drawText(QRectF(kTextLeft, top, textWidth, nameMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   nameMetrics.elidedText(text(), Qt::ElideRight, textWidth));
  if (shownHandle) {
    painter.setPen(secondaryColor(palette()));
    painter.setFont(KelboTypography::caption());
    painter.drawText(handleRect(), Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(*shownHandle, Qt::ElideMiddle, textWidth));
  }
  const QRectF chevron(width() - kPad - kChevron, (height() - kChevron) / 2, kChevron, kChevron);
  drawSymbol(painter, "chevron.right", chevron, tertiaryColor(palette()));
}

}  // namespace design

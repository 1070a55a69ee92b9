/*
 * Lays out, paints and animates the badge. One chain of measurements serves both size and drawing:
 * titleWidthFor gives the room for the text, titleFont the size to set it in, titleSize its box,
 * and heightForWidth, iconRect and paintEvent read these, so the lines drawn have the height
 * reserved for them. Input passes through event(), where the base button updates its pressed state
 * before followHover and followPress send the overlay and the press progress to new targets. The
 * shadow is derived from that progress.
 */
#include "design/controls/store_download_badge.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/aspect_fit.h"
#include "design/brand.h"
#include "design/controls/animated_value.h"
#include "design/controls/glass_surface.h"
#include "design/controls/system_colors.h"
#include "design/fitted_line.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "design/word_wrap.h"

namespace design {
namespace {

constexpr qreal kIconWidth = 27;
constexpr qreal kIconHeight = 29;
constexpr qreal kGap = KelboLayout::controlGap;
constexpr qreal kSide = KelboLayout::elementGap;
constexpr qreal kVertical = KelboLayout::controlGap;
constexpr qreal kRadius = KelboLayout::providerRadius;
constexpr int kWrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter;

constexpr int kMaxTitleLines = 2;

// Progress 0 gives `from` and 1 gives `to`: at a press progress of 0.5 the shadow's opacity is
// 0.13 - 0.07 × 0.5 = 0.095.
qreal mix(qreal from, qreal to, qreal progress) { return from + (to - from) * progress; }

}  // namespace

void paintStoreLogo(QPainter& painter, app_base::MobileStoreLinks store, const QRectF& box,
                    const std::optional<BrandImage>& googlePlay) {
  if (store == app_base::MobileStoreLinks::appStore) {
    const qreal side = 25;
    drawSymbol(painter, "apple.logo",
               QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white);
  } else if (googlePlay) {
    googlePlay->paint(painter, aspectFitted(googlePlay->size(), box));
  }
}

StoreDownloadBadge::StoreDownloadBadge(app_base::MobileStoreLinks store, const QString& title,
                                       QWidget* parent)
    : QAbstractButton(parent),
      store_(store),
      overlay_(new AnimatedValue(this, 0)),
      press_(new AnimatedValue(this, 0)) {
  installControlAccessibility();
  setText(title);
  setFont(KelboStoreBadge::title());
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QAbstractButton::clicked, this, [this] {
    const std::string_view address = app_base::url(store_);
    UiEnvironment(*this).openUrl(
        QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))));
  });
}

// Room for the resting shadow, blurred by 5 and moved down by 2: 5 at the sides, 5 - 2 = 3 above
// and 5 + 2 = 7 below.
QMargins StoreDownloadBadge::shadowMargins() { return {5, 3, 5, 7}; }

QRectF StoreDownloadBadge::plateRect() const {
  return QRectF(rect().marginsRemoved(shadowMargins()));
}

qreal StoreDownloadBadge::overlayOpacity() const { return overlay_->value(); }

qreal StoreDownloadBadge::shadowOpacity() const {
  if (UiEnvironment(*this).reduceTransparency()) return 0;
  return mix(0.13, 0.06, press_->value());
}

qreal StoreDownloadBadge::shadowRadius() const { return mix(5, 2, press_->value()); }

qreal StoreDownloadBadge::titleWidthFor(qreal plateWidth) const {
  return std::max<qreal>(plateWidth - 2 * kSide - kIconWidth - kGap, 1);
}

// Only this badge adopts the smaller size, so for two to agree each needs the other as its peer.
// The peer is held by a QPointer: null, or a peer since deleted, ends the match.
void StoreDownloadBadge::matchTitleSize(const StoreDownloadBadge* peer) {
  peer_ = peer;
  updateGeometry();
  update();
}

QFont StoreDownloadBadge::fittedFont(const QString& title, qreal plateWidth) const {
  QFont fitted = weightedForScript(font(), title);
  // A font set in points reports -1 pixels, which leaves nothing to step down from.
  if (fitted.pixelSize() <= 0) return fitted;
  // Rounded up, so that the whole-pixel steps below never pass the minimum scale. They stop at the
  // largest size that fits; at the floor a title may still take more lines.
  const int floor = static_cast<int>(std::ceil(fitted.pixelSize() * kMinimumFittedScale));
  const qreal width = titleWidthFor(plateWidth);
  while (fitted.pixelSize() > floor && wrappedLineCount(title, fitted, width) > kMaxTitleLines) {
    fitted.setPixelSize(fitted.pixelSize() - 1);
  }
  return fitted;
}

QFont StoreDownloadBadge::titleFont(qreal plateWidth) const {
  QFont own = fittedFont(text(), plateWidth);
  if (!peer_ || own.pixelSize() <= 0) return own;
  // Asks fittedFont, not the peer's titleFont, because two badges that name each other would
  // otherwise recurse without end. If this title fits at 15 pixels and the peer's at 13, 13 is
  // used.
  own.setPixelSize(std::min(own.pixelSize(), fittedFont(peer_->text(), plateWidth).pixelSize()));
  return own;
}

QSizeF StoreDownloadBadge::titleSize(qreal plateWidth) const {
  const QFontMetricsF metrics(titleFont(plateWidth));
  const qreal width = titleWidthFor(plateWidth);
  // The height is only a bound too large to matter; the line ends are those paintEvent draws.
  const QRectF bound = metrics.boundingRect(QRectF(0, 0, width, 1e6), kWrap,
                                            withLineEnds(text(), titleFont(plateWidth), width));
  return bound.size();
}

int StoreDownloadBadge::heightForWidth(int width) const {
  const QMargins shadow = shadowMargins();
  const qreal plateWidth = width - shadow.left() - shadow.right();
  // A title no taller than the logo gives 29 + 2 × 12 = 53, over the least 52; the shadow's 3 + 7
  // then make 63.
  const qreal content = std::max(kIconHeight, titleSize(plateWidth).height()) + 2 * kVertical;
  return static_cast<int>(std::ceil(std::max(KelboStoreBadge::height, content))) + shadow.top() +
         shadow.bottom();
}

QSize StoreDownloadBadge::sizeHint() const {
  const QMargins shadow = shadowMargins();
  const qreal title = QFontMetricsF(font()).horizontalAdvance(text());
  const int width = static_cast<int>(std::ceil(2 * kSide + kIconWidth + kGap + title)) +
                    shadow.left() + shadow.right();
  return {width, heightForWidth(width)};
}

QSize StoreDownloadBadge::minimumSizeHint() const {
  const QMargins shadow = shadowMargins();
  return {static_cast<int>(2 * kSide + kIconWidth + kGap) + shadow.left() + shadow.right(),
          static_cast<int>(KelboStoreBadge::height) + shadow.top() + shadow.bottom()};
}

QRectF StoreDownloadBadge::iconRect() const {
  const QRectF plate = plateRect();
  const QSizeF title = titleSize(plate.width());
  const qreal content = kIconWidth + kGap + title.width();
  // Centres logo, gap and title as one group, but never starts it inside the side padding.
  const qreal left = plate.left() + std::max(kSide, (plate.width() - content) / 2);
  return QRectF(left, plate.center().y() - kIconHeight / 2, kIconWidth, kIconHeight);
}

// The base button asks this for presses, so neither the shadow's margin nor the plate's cut
// corners react.
bool StoreDownloadBadge::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(plateRect(), kRadius, kRadius);
  return shape.contains(QPointF(pos));
}

void StoreDownloadBadge::followHover() {
  const bool reduceMotion = UiEnvironment(*this).reduceMotion();
  // Pressed outranks hovered, so a hover change during a press keeps 0.1.
  overlay_->animateTo(isDown()        ? 0.1
                      : hover_.isOn() ? 0.045
                                      : 0,
                      KelboMotion::navigation(reduceMotion));
}

void StoreDownloadBadge::followPress() {
  const bool reduceMotion = UiEnvironment(*this).reduceMotion();
  const auto motion = ControlMotion::press(0.1, reduceMotion);
  press_->animateTo(isDown() ? 1 : 0, motion);
  overlay_->animateTo(isDown() ? 0.1 : hover_.isOn() ? 0.045 : 0, motion);
}

bool StoreDownloadBadge::event(QEvent* event) {
  // The base goes first because it changes isDown(). Comparing that state with the last one seen,
  // rather than event types, covers mouse and keyboard presses alike, and hover is updated before
  // followPress reads it.
  const bool handled = QAbstractButton::event(event);
  if (hover_.handle(*event, *this)) followHover();
  if (isDown() != wasDown_) {
    wasDown_ = isDown();
    followPress();
  }
  return handled;
}

void StoreDownloadBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plate = plateRect();
  paintRoundedShadow(painter, plate, kRadius, withOpacity(Qt::black, shadowOpacity()),
                     shadowRadius(), 2);

  QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
  fill.setColorAt(0, QColor::fromRgbF(0.105, 0.105, 0.105));
  fill.setColorAt(1, QColor::fromRgbF(0.035, 0.035, 0.035));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(plate, kRadius, kRadius);
  if (overlay_->value() > 0) {
    painter.setBrush(withOpacity(Qt::white, overlay_->value()));
    painter.drawRoundedRect(plate, kRadius, kRadius);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withOpacity(Qt::white, 0.16), 1));
  // A 1-point pen straddles its path, so half a point of inset, with the radius reduced to match,
  // keeps the stroke inside the plate.
  painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);

  const QRectF icon = iconRect();
  paintStoreLogo(painter, store_, icon);
  painter.setPen(Qt::white);
  painter.setFont(titleFont(plate.width()));
  const QSizeF title = titleSize(plate.width());
  // The extra point keeps rounding from wrapping a line that exactly fills the measured width.
  painter.drawText(QRectF(icon.right() + kGap, plate.top(), title.width() + 1, plate.height()),
                   kWrap,
                   withLineEnds(text(), titleFont(plate.width()), titleWidthFor(plate.width())));
}

}  // namespace design

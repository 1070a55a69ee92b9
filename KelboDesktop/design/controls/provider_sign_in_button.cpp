/*
 * Draws a provider's sign-in button and works out its size, colours and highlight. The event
 * handler lets the base class act first, then turns changes of hover, press or enabled state into
 * a new target for the animated highlight, which the paint code lays over the plate. A timer that
 * runs while the button is pending advances the spinner step and asks for a repaint. Measuring and
 * painting share the same title width, font and line breaking, so the painted lines match the
 * height the layout was given.
 */
#include "design/controls/provider_sign_in_button.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <cmath>

#include "design/aspect_fit.h"
#include "design/brand.h"
#include "design/controls/animated_value.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/word_wrap.h"

namespace design {
namespace {

constexpr qreal kIcon = KelboLayout::providerIconSize;
constexpr qreal kGap = KelboLayout::controlGap;
constexpr qreal kSide = KelboLayout::elementGap;
// The second icon and gap stand for empty room on the right. The title starts after one side, icon
// and gap, and the same amount stays free behind it, so it is centred on the whole button.
constexpr qreal kChrome = 2 * kSide + 2 * kIcon + 2 * kGap;
constexpr int kWrap = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignVCenter;

}  // namespace

ProviderColors providerColors(SignInProvider provider, ColorScheme scheme,
                              const QPalette& palette) {
  const bool dark = scheme == ColorScheme::dark;
  if (provider == SignInProvider::apple) {
    return dark ? ProviderColors{Qt::white, Qt::black}
                : ProviderColors{QColor::fromRgbF(0.1, 0.1, 0.1), Qt::white};
  }
  // Google's ink follows the palette, while Apple's two pairs are fixed and ignore it.
  return {dark ? QColor::fromRgbF(0.16, 0.16, 0.16) : QColor(Qt::white), primaryColor(palette)};
}

QColor providerBorder(bool increasedContrast, const QPalette& palette) {
  return withOpacity(primaryColor(palette), increasedContrast ? 0.45 : 0.14);
}

void paintProviderSignInIcon(QPainter& painter, SignInProvider provider, const QRectF& box,
                             const QColor& color, const std::optional<BrandImage>& googleImage) {
  if (provider == SignInProvider::apple) {
    drawSymbol(painter, "apple.logo", box, color);
  } else if (googleImage) {
    googleImage->paint(painter, aspectFitted(googleImage->size(), box));
  }
}

ProviderSignInButton::ProviderSignInButton(SignInProvider provider, const QString& title,
                                           const QString& pendingTitle, bool isPending,
                                           QWidget* parent)
    : QAbstractButton(parent),
      provider_(provider),
      title_(title),
      pendingTitle_(pendingTitle),
      pending_(isPending),
      highlight_(new AnimatedValue(this, 0)) {
  installControlAccessibility();
  setText(title);
  setFont(KelboTypography::label());
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // A button created pending starts its timer here, since setPending(true) would return early on
  // an unchanged state. 1000 / 12 is 83 in whole milliseconds, so twelve steps take 996 ms, about
  // a second a turn.
  if (pending_) spinner_.start(1000 / 12, this);
}

void ProviderSignInButton::setPending(bool pending) {
  if (pending == pending_) return;
  pending_ = pending;
  if (pending_) {
    spinner_.start(1000 / 12, this);
  } else {
    spinner_.stop();
  }
  // A repaint is enough and no new layout is needed: the size hints count both titles, whichever
  // is shown.
  update();
}

qreal ProviderSignInButton::highlightOpacity() const { return highlight_->value(); }

qreal ProviderSignInButton::titleWidth(qreal buttonWidth) const {
  // At least 1, so that a button narrower than its chrome does not measure or wrap its text in a
  // zero or negative width.
  return std::max<qreal>(buttonWidth - kChrome, 1);
}

QSizeF ProviderSignInButton::titleBlockSize(qreal width) const {
  const QFontMetricsF metrics(font());
  // The height of 1e6 leaves the text room to wrap freely; only the sizes of the resulting
  // rectangles are used, not their positions.
  const QRectF area(0, 0, width, 1e6);
  const QRectF a = metrics.boundingRect(area, kWrap, withLineEnds(title_, font(), width));
  const QRectF b = metrics.boundingRect(area, kWrap, withLineEnds(pendingTitle_, font(), width));
  // Width and height are compared separately, so the two may come from different titles.
  return {std::max(a.width(), b.width()), std::max(a.height(), b.height())};
}

int ProviderSignInButton::heightForWidth(int width) const {
  const qreal block = titleBlockSize(titleWidth(width)).height();
  // Rounded up, so that a fraction does not cut the last line: 44.2 gives 45.
  return static_cast<int>(
      std::ceil(std::max(KelboLayout::providerHeight, block + 2 * KelboLayout::controlGap)));
}

QSize ProviderSignInButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const qreal widest =
      std::max(metrics.horizontalAdvance(title_), metrics.horizontalAdvance(pendingTitle_));
  // The wider title unwrapped, plus the chrome, so at this width titleWidth() gives back at least
  // the width of the longer title.
  const int width = static_cast<int>(std::ceil(widest + kChrome));
  return {width, heightForWidth(width)};
}

QSize ProviderSignInButton::minimumSizeHint() const {
  return {static_cast<int>(kChrome), static_cast<int>(KelboLayout::providerHeight)};
}

qreal ProviderSignInButton::targetHighlight() const {
  // The press is tested first and replaces the hover value: pressed and hovered gives 0.1, not
  // 0.15, and a press stays at 0.1 after the pointer leaves.
  if (isDown()) return 0.1;
  if (hover_.isOn() && isEnabled()) return 0.05;
  return 0;
}

// Call after the state has changed: the target is read afresh from it, and pressChange chooses
// only the motion that leads there.
void ProviderSignInButton::followHighlight(bool pressChange) {
  const bool reduceMotion = UiEnvironment(*this).reduceMotion();
  highlight_->animateTo(targetHighlight(), pressChange ? ControlMotion::press(0.08, reduceMotion)
                                                       : KelboMotion::navigation(reduceMotion));
}

bool ProviderSignInButton::event(QEvent* event) {
  // The base class goes first because it updates isDown() and the enabled state, which the lines
  // below read.
  const bool handled = QAbstractButton::event(event);
  if (hover_.handle(*event, *this)) followHighlight(false);
  // Comparing with the last known state catches presses by pointer and by the space bar alike,
  // without looking at event types.
  if (isDown() != wasDown_) {
    wasDown_ = isDown();
    followHighlight(true);
  }
  // Disabling removes the hover highlight and enabling may bring it back, though the hover flag
  // itself need not change.
  if (event->type() == QEvent::EnabledChange) followHighlight(false);
  return handled;
}

bool ProviderSignInButton::hitButton(const QPoint& pos) const {
  // The whole face reacts, but not the corners outside its rounded shape.
  QPainterPath face;
  face.addRoundedRect(QRectF(rect()), KelboLayout::providerRadius, KelboLayout::providerRadius);
  return face.contains(QPointF(pos));
}

void ProviderSignInButton::timerEvent(QTimerEvent* event) {
  // The base class has timers of its own, for auto-repeat and animated clicks, which must still
  // reach it.
  if (event->timerId() != spinner_.timerId()) return QAbstractButton::timerEvent(event);
  // The timer keeps running under reduced motion and only the step stands still, so the spinner
  // moves again as soon as the setting is turned off.
  if (UiEnvironment(*this).reduceMotion()) return;
  spinnerStep_ = (spinnerStep_ + 1) % 12;
  update();
}

void ProviderSignInButton::paintEvent(QPaintEvent*) {
  const UiEnvironment environment(*this);
  const ProviderColors colors = providerColors(provider_, environment.colorScheme(), palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so that it applies to the plate, highlight, border, logo and
  // title.
  if (!environment.isEnabled()) painter.setOpacity(0.6);
  const QRectF face(rect());
  const qreal radius = KelboLayout::providerRadius;
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors.surface);
  painter.drawRoundedRect(face, radius, radius);
  if (highlight_->value() > 0) {
    painter.setBrush(withOpacity(colors.ink, highlight_->value()));
    painter.drawRoundedRect(face, radius, radius);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(providerBorder(environment.increasedContrast(), palette()), 1));
  // A pen 1 wide reaches half a point to both sides of its path. Moving the path in by 0.5 keeps
  // the stroke between 0 and 1 inside the edge, and the smaller radius keeps its corners parallel
  // to the plate's.
  painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

  const qreal middle = face.center().y();
  const QRectF iconBox(kSide, middle - kIcon / 2, kIcon, kIcon);
  if (pending_) {
    const qreal side = busyIndicatorSide(ControlSize::small);
    // Centred on the logo's box whatever its own side, so neither the logo's place nor the title
    // moves.
    paintBusyIndicator(painter,
                       QRectF(iconBox.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                       colors.ink, spinnerStep_);
  } else {
    paintProviderSignInIcon(painter, provider_, iconBox, colors.ink);
  }
  painter.setPen(colors.ink);
  painter.setFont(font());
  const qreal titleLeft = kSide + kIcon + kGap;
  const qreal shownWidth = titleWidth(width());
  // The rectangle takes the full height, and the vertical centring in kWrap places one line or
  // several in the middle.
  painter.drawText(QRectF(titleLeft, 0, shownWidth, height()), kWrap,
                   withLineEnds(pending_ ? pendingTitle_ : title_, font(), shownWidth));
}

}  // namespace design

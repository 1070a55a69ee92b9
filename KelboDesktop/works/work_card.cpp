/*
 * Draws a work card and animates its answer to pointer and press. Events reach
 * WorkCardButton::event(), which lets the base class act first and then has WorkCardStyle look for
 * a change of hover or pressed state; a change starts one of two animations. The rim's value is
 * read at paint time, while the opacity's value is pushed into a graphics effect at each change.
 * Painting lays a cached surface down first, then the rim, then the focus ring.
 */
#include "works/work_card.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

#include "design/controls/animated_value.h"
#include "design/controls/glass_surface.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/ui_environment.h"

namespace works {

using design::KelboLayout::cardRadius;

WorkCardStyle::WorkCardStyle(QAbstractButton& button)
    : button_(button),
      rim_(new design::AnimatedValue(&button, 0)),
      opacity_(new design::AnimatedValue(&button, 1)) {
  // The connection captures this, so the style must stay at the same address for as long as the
  // animation reports changes.
  QObject::connect(opacity_, &design::AnimatedValue::changed, &button,
                   [this](qreal value) { applyOpacity(value); });
}

qreal WorkCardStyle::rimOpacity() const { return rim_->value(); }
qreal WorkCardStyle::opacity() const { return opacity_->value(); }

void WorkCardStyle::follow(const QEvent& event) {
  const bool reduceMotion = design::UiEnvironment(button_).reduceMotion();
  if (hover_.handle(event, button_)) {
    rim_->animateTo(hover_.isOn() ? kRimOpacity : 0, design::KelboMotion::navigation(reduceMotion));
  }
  // The flag is polled rather than taken from mouse events, so a press by key or by setDown() is
  // seen too, at the next event.
  const bool down = button_.isDown();
  if (down != wasDown_) {
    wasDown_ = down;
    opacity_->animateTo(down ? kPressedOpacity : 1,
                        design::ControlMotion::press(kPressSeconds, reduceMotion));
  }
}

void WorkCardStyle::paintRim(QPainter& painter, const QRectF& card) const {
  if (rim_->value() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(
      QPen(design::withOpacity(design::primaryColor(button_.palette()), rim_->value()), 1));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so half its width is taken off: the stroke stays inside the card
  // and its outer edge keeps cardRadius.
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5, cardRadius - 0.5);
  painter.restore();
}

// Children paint themselves, so the dimming of the whole card is an effect,
// present only while the card is not fully opaque.
void WorkCardStyle::applyOpacity(qreal value) {
  if (value >= 1) {
    if (effect_) button_.setGraphicsEffect(nullptr);  // deletes it
    effect_ = nullptr;
    return;
  }
  if (!effect_) {
    effect_ = new QGraphicsOpacityEffect(&button_);
    button_.setGraphicsEffect(effect_);
  }
  effect_->setOpacity(value);
}

WorkCardButton::WorkCardButton(QWidget* parent) : QAbstractButton(parent), style_(*this) {
  design::installControlAccessibility();
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

void WorkCardButton::setFocusRingShown(bool shown) {
  if (shown == focusRingShown_) return;
  focusRingShown_ = shown;
  update();
}

bool WorkCardButton::event(QEvent* event) {
  // The base class goes first because it updates the pressed flag that follow() reads.
  const bool handled = QAbstractButton::event(event);
  style_.follow(*event);
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      update();
      break;
    default:
      break;
  }
  return handled;
}

// The surface's shadow is a blur: drawn once per size and look, then reused
// by every paint while the list scrolls.
const QPixmap& WorkCardButton::surface() {
  const design::GlassLook look = design::GlassLook::of(*this, true);
  const qreal scale = devicePixelRatioF();
  const QColor canvas = palette().color(QPalette::Window);
  // Whatever the drawing depends on is compared here; a new input left out would keep a stale
  // picture on screen.
  if (surface_.isNull() || surface_.deviceIndependentSize() != QSizeF(size()) ||
      surfaceScale_ != scale || surfaceCanvas_ != canvas ||
      surfaceLook_ != std::tuple(look.reduceTransparency, look.increasedContrast, look.scheme)) {
    // In device pixels: a card of 200 × 260 at scale 2 gets 400 × 520.
    surface_ = QPixmap(size() * scale);
    surface_.setDevicePixelRatio(scale);
    // A new pixmap starts with undefined contents.
    surface_.fill(Qt::transparent);
    QPainter painter(&surface_);
    design::paintGlassSurface(painter, QRectF(rect()), look, palette());
    surfaceScale_ = scale;
    surfaceCanvas_ = canvas;
    surfaceLook_ = std::tuple(look.reduceTransparency, look.increasedContrast, look.scheme);
  }
  return surface_;
}

void WorkCardButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF card = rect();
  painter.drawPixmap(0, 0, surface());
  style_.paintRim(painter, card);
  if (hasFocus() && focusRingShown_) {
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = palette().color(QPalette::Highlight);
    painter.setPen(QPen(ring, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card.adjusted(1.5, 1.5, -1.5, -1.5), cardRadius - 1.5,
                            cardRadius - 1.5);
  }
}

}  // namespace works

/*
 * Paints a push button in two emphases and sizes it from its title. Colours are worked out at
 * paint time from the widget's current environment and palette, so no look is stored. The event
 * handlers therefore just ask for a repaint when the window's activation or the enabled state
 * changes. Clicks, focus and the pressed state come from QAbstractButton.
 */
#include "design/controls/action_button.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "design/brand.h"
#include "design/controls/glass_surface.h"
#include "design/typography.h"

namespace design {
namespace {

qreal horizontalPadding(ControlSize size) {
  return size == ControlSize::large ? 16 : size == ControlSize::regular ? 12 : 8;
}

}  // namespace

QColor primaryActionInk(bool enabled, bool active, ColorScheme scheme, const QPalette& palette) {
  if (!enabled) return secondaryColor(palette);
  if (!active) return primaryColor(palette);
  return scheme == ColorScheme::dark ? QColor(Qt::black) : QColor(Qt::white);
}

KelboActionButton::KelboActionButton(const QString& title, KelboActionEmphasis emphasis,
                                     ControlSize size, QWidget* parent)
    : QAbstractButton(parent), emphasis_(emphasis), size_(size) {
  // Done before any button can be queried, so the first one already gets its accessible interface.
  installControlAccessibility();
  setText(title);
  setFont(KelboTypography::label());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The width may grow or shrink with the layout, while the height stays that of the control size.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QColor KelboActionButton::titleColor() const {
  const UiEnvironment environment(*this);
  if (emphasis_ == KelboActionEmphasis::primary) {
    return primaryActionInk(environment.isEnabled(), environment.controlActive(),
                            environment.colorScheme(), palette());
  }
  return environment.isEnabled() ? primaryColor(palette()) : secondaryColor(palette());
}

QSize KelboActionButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Padding counts on both sides: a title 40.3 wide in a large button needs 40.3 + 32 = 72.3,
  // rounded up to 73 so the title is not clipped.
  const qreal width = metrics.horizontalAdvance(text()) + 2 * horizontalPadding(size_);
  return {static_cast<int>(std::ceil(width)), static_cast<int>(controlHeight(size_))};
}

bool KelboActionButton::event(QEvent* event) {
  // A window's children hear of its activation through these: only the
  // window itself gets ActivationChange. A button painted before its window
  // was activated, as a dialog's is, would keep its inactive look.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    // The event still goes on to the base class below; this adds a repaint and consumes nothing.
    update();
  }
  return QAbstractButton::event(event);
}

void KelboActionButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}

void KelboActionButton::paintEvent(QPaintEvent*) {
  const UiEnvironment environment(*this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF face = QRectF(rect());
  // The corners grow with the height up to a limit of 8: a height of 20 gives 7, and 30 would give
  // 9.5 but is held at 8.
  const qreal radius = std::min<qreal>(face.height() / 4 + 2, 8);
  const QColor primary = primaryColor(palette());
  // The same two conditions under which primaryActionInk() picks black or white, so that ink is
  // used only on the tinted bezel. Change them together.
  const bool lit = environment.isEnabled() && environment.controlActive();

  painter.setPen(Qt::NoPen);
  if (emphasis_ == KelboActionEmphasis::primary) {
    // The prominent bezel takes the tint only while it can act; otherwise
    // it is a neutral one, as the platform's is.
    painter.setBrush(lit ? Brand::controlInk(palette()) : withOpacity(primary, 0.1));
    painter.drawRoundedRect(face, radius, radius);
  } else {
    painter.setBrush(withOpacity(primary, environment.isEnabled() ? 0.07 : 0.04));
    painter.drawRoundedRect(face, radius, radius);
    const qreal hairline = hairlineWidth(environment.displayScale());
    painter.setPen(QPen(withOpacity(primary, 0.16), hairline));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path. Moving the path in by half the line's width keeps the outer
    // half inside the widget, where it would otherwise be clipped.
    painter.drawRoundedRect(face.adjusted(hairline / 2, hairline / 2, -hairline / 2, -hairline / 2),
                            radius, radius);
  }
  if (isDown() && environment.isEnabled()) {
    // Clears the hairline pen left by the secondary look, which would otherwise outline this layer
    // as well.
    painter.setPen(Qt::NoPen);
    // The overlay must contrast with what lies under it: the primary face is filled with the ink,
    // so it gets the canvas colour, and the pale secondary face gets the ink.
    painter.setBrush(emphasis_ == KelboActionEmphasis::primary
                         ? withOpacity(Brand::canvas(palette()), 0.2)
                         : withOpacity(primary, 0.1));
    painter.drawRoundedRect(face, radius, radius);
  }
  // The title comes last, so the pressed overlay does not dim it.
  painter.setPen(titleColor());
  painter.setFont(font());
  painter.drawText(face, Qt::AlignCenter, text());
}

}  // namespace design

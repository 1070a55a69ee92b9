/*
 * Paints a sidebar button and works out how strong its tile, symbols and title look. Plain
 * functions map a snapshot of selection, hover, enabled, active and contrast flags to opacities.
 * The widget takes that snapshot with state(), and follow() turns it into targets for three
 * animated values when the selection, hover, activation or enabled state changes. paintEvent()
 * reads the values as they stand, so a repaint in mid-animation shows the look in between.
 */
#include "design/controls/navigation_item.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "design/controls/animated_value.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "design/word_wrap.h"

namespace design {
namespace {

constexpr qreal kTile = KelboNavigationMetrics::iconSize;
constexpr qreal kPad = KelboLayout::smallGap;
constexpr qreal kTitleLeft = kPad + kTile + KelboLayout::controlGap;
// Shared by heightForWidth() and paintEvent(), as is the title's width: if either differed, the
// title could wrap to more lines than its height was measured for.
constexpr int kWrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter;

// Primary blended toward secondary by `highlight` (1 primary, 0 secondary).
QColor inkAt(qreal highlight, const QPalette& palette) {
  return withOpacity(primaryColor(palette), 0.5 + 0.5 * highlight);
}

}  // namespace

bool navigationHighlighted(const NavigationState& state) {
  return state.selected || (state.hovering && state.enabled && state.active);
}

qreal navigationTileOpacity(const NavigationState& state) {
  // Selection is tested first and ignores `enabled`, so a disabled selected entry keeps its tile.
  // Increased contrast outranks the window's activity: 0.2 either way.
  if (state.selected) {
    if (state.increasedContrast) return 0.2;
    if (!state.active) return 0.055;
    return state.hovering ? 0.13 : 0.1;
  }
  if (!navigationHighlighted(state)) return 0;
  return state.increasedContrast ? 0.12 : 0.055;
}

qreal navigationRowOpacity(bool enabled, bool active) {
  if (!enabled) return 0.4;
  return active ? 1 : 0.72;
}

KelboNavigationItem::KelboNavigationItem(const QString& title, const QString& symbol,
                                         const QString& selectedSymbol, bool isSelected,
                                         QWidget* parent)
    : QAbstractButton(parent),
      symbol_(symbol),
      selectedSymbol_(selectedSymbol),
      selected_(isSelected),
      tile_(new AnimatedValue(this, 0)),
      selection_(new AnimatedValue(this, isSelected ? 1 : 0)),
      highlight_(new AnimatedValue(this, isSelected ? 1 : 0)) {
  installControlAccessibility();
  setText(title);
  setFont(KelboTypography::label());
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The tile's opacity depends on the environment as well as the selection, so its 0 from the
  // initialiser list is replaced here, with no motion given. The other two values already start at
  // their ends.
  const auto at = navigationTileOpacity(state());
  tile_->animateTo(at, std::nullopt);
}

void KelboNavigationItem::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  follow();
}

NavigationState KelboNavigationItem::state() const {
  const UiEnvironment environment(*this);
  // Filled by position, and all five fields are bool: reordering them in NavigationState would
  // still compile and swap their meanings.
  return {selected_, hover_.isOn(), environment.isEnabled(), environment.controlActive(),
          environment.increasedContrast()};
}

qreal KelboNavigationItem::tileOpacity() const { return tile_->value(); }
qreal KelboNavigationItem::selectedSymbolOpacity() const { return selection_->value(); }
qreal KelboNavigationItem::rowOpacity() const {
  const UiEnvironment environment(*this);
  return navigationRowOpacity(environment.isEnabled(), environment.controlActive());
}

// One snapshot feeds the three targets, so tile, symbols and ink head for the same state with the
// same motion. The row's opacity has no animated value and relies on update() to show a change.
void KelboNavigationItem::follow() {
  const NavigationState now = state();
  const auto motion = KelboMotion::navigation(UiEnvironment(*this).reduceMotion());
  tile_->animateTo(navigationTileOpacity(now), motion);
  selection_->animateTo(now.selected ? 1 : 0, motion);
  highlight_->animateTo(navigationHighlighted(now) ? 1 : 0, motion);
  update();
}

bool KelboNavigationItem::event(QEvent* event) {
  // The order matters: the base class handles the event, the hover flag takes it in, and then
  // follow() reads that flag through state(). Called earlier, it would aim the tile at the
  // previous hover.
  const bool handled = QAbstractButton::event(event);
  hover_.handle(*event, *this);
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
      follow();
      break;
    default:
      break;
  }
  press_.follow();
  return handled;
}

int KelboNavigationItem::heightForWidth(int width) const {
  const QFontMetricsF metrics(font());
  const qreal titleWidth = std::max<qreal>(width - kTitleLeft - kPad, 1);
  const qreal title = metrics
                          .boundingRect(QRectF(0, 0, titleWidth, 1e6), kWrap,
                                        withLineEnds(text(), font(), titleWidth))
                          .height();
  // The tile sets the least height: with a tile of 32 and padding of 4, a title 20 high gives 40
  // and one 48 high gives 56.
  return static_cast<int>(std::ceil(std::max(kTile, title) + 2 * kPad));
}

QSize KelboNavigationItem::sizeHint() const {
  const int width = static_cast<int>(
      std::ceil(kTitleLeft + QFontMetricsF(font()).horizontalAdvance(text()) + kPad));
  return {width, heightForWidth(width)};
}

void KelboNavigationItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(rowOpacity() * press_.opacity());
  const QRectF tile(kPad, (height() - kTile) / 2, kTile, kTile);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(primaryColor(palette()), tile_->value()));
  painter.drawRoundedRect(tile, KelboNavigationMetrics::iconRadius,
                          KelboNavigationMetrics::iconRadius);

  const QColor ink = inkAt(highlight_->value(), palette());
  const qreal side = KelboNavigationMetrics::symbolSize;
  const QRectF symbolBox(tile.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  const qreal selected = selection_->value();
  // Includes the press factor. QPainter::setOpacity() replaces the opacity instead of multiplying
  // it, so this base has to enter both symbol opacities: a row at 0.72 with `selected` at 0.25
  // draws them at 0.54 and 0.18.
  const qreal rowOpacity = painter.opacity();
  if (selected < 1) {
    painter.setOpacity(rowOpacity * (1 - selected));
    drawSymbol(painter, symbol_.toStdString(), symbolBox, ink);
  }
  if (selected > 0) {
    painter.setOpacity(rowOpacity * selected);
    drawSymbol(painter, selectedSymbol_.toStdString(), symbolBox, ink);
  }
  // Without this the title would keep the last symbol's opacity and fade with it.
  painter.setOpacity(rowOpacity);
  painter.setPen(ink);
  painter.setFont(font());
  const QRectF title(kTitleLeft, kPad, width() - kTitleLeft - kPad, height() - 2 * kPad);
  painter.drawText(title, kWrap, withLineEnds(text(), font(), title.width()));
}

}  // namespace design

#include "design/controls/action_label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "design/controls/animated_value.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace design {
namespace {
constexpr qreal kPad = KelboLayout::smallGap;
constexpr qreal kSymbolSide = 12;
}  // namespace

QStringList distinctAlternatives(const QStringList& alternatives) {
  QStringList sorted = alternatives;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

KelboActionLabel::KelboActionLabel(const QString& title, std::optional<QString> symbol,
                                   const QStringList& widthAlternatives, QWidget* parent)
    : QWidget(parent),
      title_(title),
      symbol_(std::move(symbol)),
      alternatives_(distinctAlternatives(widthAlternatives)),
      titleFade_(new AnimatedValue(this, 1)),
      symbolFade_(new AnimatedValue(this, 1)) {
  installControlAccessibility();
  setFont(KelboTypography::label());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void KelboActionLabel::setTitle(const QString& title) {
  if (title == title_) return;
  previousTitle_ = title_;
  title_ = title;
  titleFade_->pulse(0, 1, KelboMotion::navigation(UiEnvironment(*this).reduceMotion()));
  updateGeometry();
  update();
}

void KelboActionLabel::setSymbol(std::optional<QString> symbol) {
  if (symbol == symbol_) return;
  previousSymbol_ = symbol_;
  symbol_ = std::move(symbol);
  symbolFade_->pulse(0, 1, KelboMotion::navigation(UiEnvironment(*this).reduceMotion()));
  updateGeometry();
  update();
}

void KelboActionLabel::setWidthAlternatives(const QStringList& alternatives) {
  alternatives_ = distinctAlternatives(alternatives);
  updateGeometry();
  update();
}

qreal KelboActionLabel::titleFade() const { return titleFade_->value(); }
qreal KelboActionLabel::symbolFade() const { return symbolFade_->value(); }

qreal KelboActionLabel::titleBlockWidth() const {
  const QFontMetricsF metrics(font());
  qreal widest = metrics.horizontalAdvance(title_);
  for (const QString& alternative : alternatives_) {
    widest = std::max(widest, metrics.horizontalAdvance(alternative));
  }
  return widest;
}

qreal KelboActionLabel::titleLeft() const {
  return symbol_ ? kPad + kIconBox + KelboLayout::textGap : kPad;
}

qreal KelboActionLabel::contentWidth() const { return titleLeft() + titleBlockWidth() + kPad; }

QRectF KelboActionLabel::titleRect() const {
  return QRectF(titleLeft(), 0, titleBlockWidth(), height());
}

QSize KelboActionLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal height = metrics.height();
  for (const QString& alternative : alternatives_) {
    height = std::max(height, metrics.boundingRect(alternative).height());
  }
  return {static_cast<int>(std::ceil(contentWidth())),
          static_cast<int>(std::ceil(std::max(KelboLayout::actionLabelHeight, height)))};
}

void KelboActionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(foregroundRole());
  const QRectF title = titleRect();
  const qreal iconLeft = title.left() - KelboLayout::textGap - kIconBox;
  const QRectF symbolBox(iconLeft + (kIconBox - kSymbolSide) / 2, (height() - kSymbolSide) / 2,
                         kSymbolSide, kSymbolSide);
  const qreal symbolFade = symbolFade_->value();
  if (previousSymbol_ && symbolFade < 1) {
    painter.setOpacity(1 - symbolFade);
    drawSymbol(painter, previousSymbol_->toStdString(), symbolBox, ink);
  }
  if (symbol_) {
    painter.setOpacity(symbolFade);
    drawSymbol(painter, symbol_->toStdString(), symbolBox, ink);
  }
  painter.setFont(font());
  painter.setPen(ink);
  const int align = Qt::AlignCenter;
  const qreal fade = titleFade_->value();
  if (fade < 1 && !previousTitle_.isEmpty()) {
    painter.setOpacity(1 - fade);
    painter.drawText(title, align | Qt::TextDontClip, previousTitle_);
  }
  painter.setOpacity(fade);
  painter.drawText(title, align | Qt::TextDontClip, title_);
}

}  // namespace design

/*
 * Lays out a creation's title, close button and square artwork from the size the sheet is shown
 * over, not from the widget's own size. side() gives the square, headerHeight() the row above it,
 * and sizeHint() and place() both build on these two, so the natural size and the layout agree.
 * The close button and the Escape shortcut share one path to the owner's action. Changes of the
 * reduce-motion setting are passed on to the artwork.
 */
#include "works/creation_detail_view.h"

#include <QPainter>
#include <QShortcut>

#include <algorithm>
#include <cmath>

#include "design/brand.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/creation_artwork.h"
#include "works/creation_list.h"

namespace works {

using design::LimitedText;
using design::KelboLayout::cardInset;

// Only the pointer to the symbol name is kept, so the string must outlive the button; a literal
// does.
SymbolButton::SymbolButton(const char* symbol, qreal side, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), side_(side), press_(*this) {
  design::installControlAccessibility();
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

QSize SymbolButton::sizeHint() const {
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

bool SymbolButton::event(QEvent* event) {
  const bool handled = QAbstractButton::event(event);
  // Follows after the base class has handled the event, so that the button's pressed state is
  // already up to date.
  press_.follow();
  return handled;
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(press_.opacity());
  design::drawSymbol(painter, symbol_, QRectF(rect()).adjusted(2, 2, -2, -2),
                     design::primaryColor(palette()));
}

CreationDetailView::CreationDetailView(WorkCreation item, QSizeF availableSize,
                                       std::function<void()> close,
                                       std::function<void(bool)> soundActivity,
                                       WorksViewContext context, QWidget* parent)
    : QWidget(parent), availableSize_(availableSize), closeAction_(std::move(close)) {
  title_ =
      new LimitedText(design::KelboTypography::cardTitle(), 2, LimitedText::Tone::primary, this);
  // Only a missing name falls back; an empty one stays empty. The name has to be read here, before
  // item is moved into the artwork below.
  title_->setText(item.name ? QString::fromStdString(*item.name)
                            : copyText(*this, design::CopyKey::myCreations));
  close_ = new SymbolButton("xmark", 16, this);
  close_->setToolTip(copyText(*this, design::CopyKey::close));
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (closeAction_) closeAction_();
  });
  const bool reduceMotion = design::Accessibility::shared().settings().reduceMotion;
  artwork_ = new CreationArtwork(std::move(item), reduceMotion, std::move(soundActivity),
                                 std::move(context), this);
  connect(&design::Accessibility::shared(), &design::Accessibility::changed, this, [this] {
    artwork_->setReduceMotion(design::Accessibility::shared().settings().reduceMotion);
  });
  // The cancel key is the close button's shortcut, ahead of the sheet's own.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // The shortcut works only while focus is in this view or one of its children, which is why the
  // view itself accepts focus below.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, close_, &QAbstractButton::click);
  setFocusPolicy(Qt::StrongFocus);
  resize(sizeHint());
  // A hidden widget gets its resize event only when it is shown, so the children are placed here
  // as well.
  place();
}

qreal CreationDetailView::side(QSizeF availableSize) {
  // With an inset of 24, a size of 500 × 800 gives min(440, 428, 656) = 428. At 60 × 100 the
  // smallest value is negative and the result is raised to 1.
  const qreal side = std::min(
      {kMaxSide, availableSize.width() - 3 * cardInset, availableSize.height() - 6 * cardInset});
  return std::max<qreal>(side, 1);
}

void CreationDetailView::setAvailableSize(QSizeF availableSize) {
  availableSize_ = availableSize;
  updateGeometry();
  // The widget's own size may stay as it was, and then no resize event would lay the children out
  // again.
  place();
}

int CreationDetailView::headerHeight() const {
  const int side = static_cast<int>(std::floor(this->side(availableSize_)));
  // The title gets the side less the button and a gap of 8: 440 − 16 − 8 = 416. place() must use
  // the same width, or the title could wrap to a height the header has no room for.
  const int titleWidth = std::max(side - close_->sizeHint().width() - 8, 1);
  const int row = std::max(title_->heightForWidth(titleWidth), close_->sizeHint().height());
  return static_cast<int>(2 * cardInset) + row;
}

QSize CreationDetailView::sizeHint() const {
  const int side = static_cast<int>(std::floor(this->side(availableSize_)));
  return {static_cast<int>(2 * cardInset) + side,
          headerHeight() + side + static_cast<int>(cardInset)};
}

void CreationDetailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), design::Brand::canvas(palette()));
}

void CreationDetailView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void CreationDetailView::place() {
  const int side = static_cast<int>(std::floor(this->side(availableSize_)));
  const int inset = static_cast<int>(cardInset);
  const int column = inset * 2 + side;
  // Extra width is split on both sides: at width 588 and side 440 the column is 488 wide and
  // starts at 50.
  const int left = (width() - column) / 2;
  const int header = headerHeight();
  const QSize button = close_->sizeHint();
  close_->setGeometry(left + inset + side - button.width(), (header - button.height()) / 2,
                      button.width(), button.height());
  const int titleWidth = std::max(side - button.width() - 8, 1);
  const int titleHeight = title_->heightForWidth(titleWidth);
  title_->setGeometry(left + inset, (header - titleHeight) / 2, titleWidth, titleHeight);
  artwork_->setGeometry(left + inset, header, side, side);
}

}  // namespace works

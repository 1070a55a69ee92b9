/*
 * Builds a page from a heading and a content widget, and offers two scroll areas that can serve as
 * that content. KelboPage has no layout: each resize event runs place(), which measures the
 * heading at its width first and gives the content what is left. Both scroll areas go through
 * makeSeeThrough() and centredColumn(), then keep a stretch as the last item of their column, so
 * later additions go in just before it. WrappingText measures and paints with the same font, which
 * keeps the height it reports true to what it draws.
 */
#include "design/controls/page_scaffold.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/brand.h"
#include "design/controls/glass_surface.h"
#include "design/controls/page_wheel.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "design/word_wrap.h"

namespace design {
namespace {

// A page's scroll area that shows the page's canvas through it. It scrolls
// sideways only where it is narrower than its content can be: in a window
// that a tiling window manager made smaller than its minimum.
void makeSeeThrough(QScrollArea& area) {
  area.setFrameShape(QFrame::NoFrame);
  // The scrolled widget follows the viewport's width down to its own minimum; below that it stops
  // shrinking and the horizontal bar appears.
  area.setWidgetResizable(true);
  area.viewport()->setAutoFillBackground(false);
  area.setAutoFillBackground(false);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollPageOnWheel(area);
}

// A column centred in its scrolled widget, between `least` and `most`
// points wide when the width allows.
QWidget* centredColumn(QScrollArea& area, qreal most) {
  auto* scrolled = new QWidget;
  scrolled->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(scrolled);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* column = new QWidget(scrolled);
  column->setMaximumWidth(points(most));
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // With stretch 0 beside the column's 1, the spacers get just what the column's maximum leaves
  // over: in a width of 1000 a column of 660 has 170 on each side, in 500 it has none.
  row->addStretch(0);
  row->addWidget(column, 1);
  row->addStretch(0);
  // The area takes ownership of the scrolled widget, and the column goes with it as its child.
  area.setWidget(scrolled);
  return column;
}

// The grouped plate of a form section's rows.
class FormGroup : public QWidget {
 public:
  explicit FormGroup(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const UiEnvironment environment(*this);
    // A pen is centred on its path, so the plate is drawn in by half a hairline: with a hairline
    // of 1 the path starts at 0.5 and the border covers 0 to 1, unclipped by the widget's edge.
    const qreal hairline = hairlineWidth(environment.displayScale());
    const QRectF plate =
        QRectF(rect()).adjusted(hairline / 2, hairline / 2, -hairline / 2, -hairline / 2);
    painter.setBrush(withOpacity(primaryColor(palette()), 0.035));
    painter.setPen(QPen(withOpacity(primaryColor(palette()),
                                    glassBorderOpacity(environment.increasedContrast()) + 0.04),
                        hairline));
    painter.drawRoundedRect(plate, 10, 10);
  }
};

}  // namespace

WrappingText::WrappingText(const QString& text, const QFont& font, bool secondary, bool heading,
                           QWidget* parent)
    : QWidget(parent), text_(text), font_(font), secondary_(secondary), heading_(heading) {
  installControlAccessibility();
  setFont(weightedForScript(font_, text_));
  // Preferred lets a layout make the text narrower than its one-line hint, which is what makes it
  // wrap; the minimum width of 0 sets no limit to that.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrappingText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Starts from font_, not from font(): otherwise a weight chosen for the previous text would
  // carry over to this one.
  setFont(weightedForScript(font_, text_));
  // The new text may wrap to another number of lines at the same width, so the parent's layout has
  // to ask for the height again.
  updateGeometry();
  update();
}

int WrappingText::heightForWidth(int width) const { return wrappedHeight(text_, font(), width); }

QSize WrappingText::sizeHint() const {
  const QFontMetrics metrics(font());
  // Asks for the whole text on one line with a pixel to spare; wrapping begins once the layout
  // gives less.
  const int width = metrics.horizontalAdvance(text_) + 1;
  return {width, heightForWidth(width)};
}

QSize WrappingText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void WrappingText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(secondary_ ? secondaryColor(palette()) : primaryColor(palette()));
  painter.setFont(font());
  painter.drawText(rect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   withLineEnds(text_, font(), width()));
}

PageHeading::PageHeading(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      title_(new WrappingText(
          title, tracked(KelboTypography::pageTitle(), KelboTypography::pageTitleTracking), false,
          true, this)),
      subtitle_(new WrappingText(subtitle, KelboTypography::body(), true, false, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(points(KelboLayout::textGap));
  column->addWidget(title_);
  column->addWidget(subtitle_);
  // A hidden widget drops out of the box layout together with the spacing before it, so a heading
  // without a subtitle is exactly as high as its title.
  subtitle_->setVisible(!subtitle.isEmpty());
}

void PageHeading::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
}

WrappingText* PageHeading::subtitleText() const {
  // Goes by the text and not by isVisible(), which is also false while the heading itself has not
  // been shown.
  return subtitle_->text().isEmpty() ? nullptr : subtitle_;
}

KelboPage::KelboPage(const QString& title, const QString& subtitle, QWidget* content,
                     KelboPageLayout layout, QWidget* parent)
    : QWidget(parent),
      layout_(layout),
      heading_(new PageHeading(title, subtitle, this)),
      content_(content) {
  // The content must not be null; from here the page owns it.
  content_->setParent(this);
  setFont(KelboTypography::body());
}

qreal KelboPage::headingGap(KelboPageLayout layout) {
  return layout == KelboPageLayout::form ? KelboLayout::controlGap : KelboLayout::sectionGap;
}

// A widget without a layout has no valid size hint of its own, so the page names one.
QSize KelboPage::sizeHint() const { return {points(KelboLayout::contentWidth), 480}; }

void KelboPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Brand::canvas(palette()));
}

void KelboPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// At a width of 1000 the column is 660 and starts at 170, so the heading is 604 wide at x 198. At
// 400 the column is the whole width and the heading is 344 wide at x 28. Below 56 the two insets
// leave nothing and the width is held at 0.
void KelboPage::place() {
  const int inset = points(KelboLayout::pageInset);
  const int column = std::min(width(), points(KelboLayout::contentWidth));
  const int left = (width() - column) / 2;
  const int headingWidth = std::max(column - 2 * inset, 0);
  const int headingHeight = heading_->heightForWidth(headingWidth);
  heading_->setGeometry(left + inset, inset, headingWidth, headingHeight);
  const int top = inset + headingHeight + points(headingGap(layout_));
  // The content spans the page's full width, not the column's, so a scroll area's vertical bar
  // stands at the page's edge; the scroll area centres a column of its own.
  content_->setGeometry(0, top, width(), std::max(height() - top, 0));
}

KelboPageContent::KelboPageContent(QWidget* parent) : QScrollArea(parent) {
  makeSeeThrough(*this);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column_ = centredColumn(*this, KelboLayout::contentWidth);
  layout_ = new QVBoxLayout(column_);
  const int inset = points(KelboLayout::pageInset);
  layout_->setContentsMargins(inset, points(KelboLayout::smallGap), inset, inset);
  layout_->setSpacing(points(KelboLayout::sectionGap));
  // Takes up spare height so that a few cards stay at the top. It must remain the last item, since
  // addWidget() counts on it.
  layout_->addStretch(1);
}

void KelboPageContent::addWidget(QWidget* widget) {
  // The index just before the stretch: 0 in an empty column, 1 once it holds a card.
  layout_->insertWidget(layout_->count() - 1, widget);
}

KelboSectionHeading::KelboSectionHeading(const QString& title, QWidget* parent)
    : WrappingText(title, KelboTypography::sectionTitle(), false, true, parent) {}

KelboForm::KelboForm(QWidget* parent) : QScrollArea(parent) {
  makeSeeThrough(*this);
  setFont(KelboTypography::body());
  column_ = centredColumn(*this, KelboLayout::contentWidth);
  layout_ = new QVBoxLayout(column_);
  const int margin = points(KelboLayout::textGap);
  layout_->setContentsMargins(margin, 0, margin, margin);
  layout_->setSpacing(points(KelboLayout::textGap));
  layout_->addStretch(1);
}

// The margins set here replace those the notice came with, so spacing of its own belongs in its
// layout.
void KelboForm::addNotice(QWidget* notice) {
  notice->setParent(column_);
  // Set apart from the section below as sections are from each other; by
  // a margin, which goes with it when it hides.
  notice->setContentsMargins(0, 0, 0, points(KelboLayout::controlGap));
  layout_->insertWidget(layout_->count() - 1, notice);
}

void KelboForm::addSection(const QString& title, const QList<QWidget*>& rows) {
  auto* heading = new KelboSectionHeading(title, column_);
  heading->setContentsMargins(points(KelboLayout::textGap), 0, 0, 0);
  auto* group = new FormGroup(column_);
  auto* groupLayout = new QVBoxLayout(group);
  const int inset = points(KelboLayout::controlGap);
  groupLayout->setContentsMargins(inset, points(KelboLayout::textGap), inset,
                                  points(KelboLayout::textGap));
  groupLayout->setSpacing(points(KelboLayout::textGap));
  // The group becomes the parent of the rows and deletes them with itself.
  for (QWidget* row : rows) groupLayout->addWidget(row);
  // Taken once, before the insertions move the stretch. After one section the items are spacing,
  // heading, group and stretch, so this is 3 and the next section goes to 3, 4 and 5.
  const int at = layout_->count() - 1;
  // Comes on top of the layout's own spacing. The first section gets a spacing of 0, even below a
  // notice, because sections_ does not count notices.
  layout_->insertSpacing(at, sections_++ > 0 ? points(KelboLayout::controlGap) : 0);
  layout_->insertWidget(at + 1, heading);
  layout_->insertWidget(at + 2, group);
}

}  // namespace design

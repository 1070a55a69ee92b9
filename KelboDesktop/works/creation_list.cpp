/*
 * Shows the creations of the session's current filter as a grid of cards under a row of filter
 * chips. A chip only asks the session for its filter; the session's filterChanged signal then
 * moves the highlight and makes the list switch. The grid fetches its data through callbacks that
 * read the pager of the shown filter, and it is reloaded when that pager's items change. Each
 * pager also keeps its filter's scroll position, written while the user scrolls and read back on a
 * switch.
 */
#include "works/creation_list.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "design/controls/animated_value.h"
#include "design/controls/content_change.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/work_thumbnail.h"
#include "works/works_flow_grid.h"
#include "works/works_footer.h"
#include "works/works_session.h"

namespace works {

using design::CopyKey;
using design::LimitedText;
namespace Layout = design::KelboLayout;

namespace {
constexpr qreal kChipPaddingX = 14;
constexpr qreal kChipPaddingY = 8;
// Used by both heightFor() and resizeEvent() of the card, which have to add up to the same height.
constexpr int kCardPadding = 12;
constexpr int kCardGap = 10;
}  // namespace

QString creationTitle(const QWidget& widget, const WorkCreation& creation) {
  // Only a missing name falls back to the general text; an empty name stays empty.
  return creation.name ? QString::fromStdString(*creation.name)
                       : copyText(widget, CopyKey::myCreations);
}

CopyKey creationKind(const WorkCreation& creation) {
  // Every type other than 1 counts as an outfit, unknown values included.
  return creation.type == 1 ? CopyKey::worksAction : CopyKey::worksOutfit;
}

// Chips -------------------------------------------------------------------

CreationFilterChip::CreationFilterChip(CreationFilter filter, QWidget* parent)
    : QAbstractButton(parent), filter_(filter), press_(*this) {
  design::installControlAccessibility();
  setObjectName(QStringLiteral("works.filter.%1").arg(rawValue(filter)));
  setText(copyText(*this, copy(filter)));
  setFont(design::KelboTypography::label());
  // Focus comes by the Tab key and not by a click, so clicking a chip does not bring up the focus
  // ring.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void CreationFilterChip::setCurrent(bool current) {
  // The row calls this for each chip on every resize, so an unchanged state must not be announced
  // again.
  if (current == current_) return;
  current_ = current;
  if (QAccessible::isActive()) {
    QAccessible::State state;
    // The event carries which states changed, not their new values, so the flag is set when the
    // chip is deselected too.
    state.selected = true;
    QAccessibleStateChangeEvent change(this, state);
    QAccessible::updateAccessibility(&change);
  }
  update();
}

QSize CreationFilterChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  // A text 50 wide and 16 high gives 50 + 28 = 78 by 16 + 16 = 32. Rounding up keeps fractional
  // text sizes from being cut.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * kChipPaddingX)),
          static_cast<int>(std::ceil(metrics.height() + 2 * kChipPaddingY))};
}

bool CreationFilterChip::event(QEvent* event) {
  const bool handled = QAbstractButton::event(event);
  press_.follow();
  return handled;
}

void CreationFilterChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(press_.opacity());
  painter.setFont(font());
  painter.setPen(design::primaryColor(palette()));
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the whole ring inside
    // the chip.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  }
}

CreationFilterRow::CreationFilterRow(WorksSession& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      left_(new design::AnimatedValue(this, 0)),
      width_(new design::AnimatedValue(this, 0)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (size_t index = 0; index < kCreationFilters.size(); ++index) {
    const CreationFilter filter = kCreationFilters[index];
    auto* chip = new CreationFilterChip(filter, this);
    // The click does not touch the chip's own state; that changes in follow(), once the session
    // reports the new filter. Changes made elsewhere therefore look the same.
    connect(chip, &QAbstractButton::clicked, this, [this, filter] { model_.selectFilter(filter); });
    layout->addWidget(chip);
    chips_[index] = chip;
  }
  layout->addStretch(1);
  connect(&model_, &WorksSession::filterChanged, this, [this] { follow(true); });
  follow(false);
}

CreationFilterChip* CreationFilterRow::chip(CreationFilter filter) const {
  // The raw value serves as index, so kCreationFilters must list the filters in the order of their
  // raw values, starting at 0. A value outside the array throws.
  return chips_.at(static_cast<size_t>(rawValue(filter)));
}

QRectF CreationFilterRow::highlight() const {
  const CreationFilterChip* current = chip(model_.filter());
  // Only the left edge and the width glide; top and height come straight from the current chip.
  return {left_->value(), static_cast<qreal>(current->y()), width_->value(),
          static_cast<qreal>(current->height())};
}

bool CreationFilterRow::isGliding() const { return left_->isAnimating() || width_->isAnimating(); }

void CreationFilterRow::follow(bool animated) {
  // Runs over all chips, so the old one is deselected in the same pass that selects the new one.
  for (auto* chip : chips_) chip->setCurrent(chip->filter() == model_.filter());
  const CreationFilterChip* current = chip(model_.filter());
  const auto motion =
      animated ? design::KelboMotion::navigation(design::UiEnvironment(*this).reduceMotion())
               : std::nullopt;
  left_->animateTo(current->x(), motion);
  width_->animateTo(current->width(), motion);
  update();
}

void CreationFilterRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The chips may have moved with the new size, so the highlight is set to its chip again without
  // a glide. This also corrects the values taken in the constructor, before the layout had placed
  // anything.
  follow(false);
}

void CreationFilterRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A parent paints before its children, so the highlight lies under the chips, which draw only
  // text and focus ring.
  painter.setBrush(design::withOpacity(design::primaryColor(palette()), kHighlightOpacity));
  const QRectF box = highlight();
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

// Cards -------------------------------------------------------------------

CreationCard::CreationCard(WorkImageLoader& loader, QWidget* parent)
    : WorkCardButton(parent),
      thumbnail_(new WorkThumbnail(loader, this)),
      title_(new LimitedText(design::KelboTypography::cardTitle(), 2, LimitedText::Tone::primary,
                             this)),
      kind_(new LimitedText(design::KelboTypography::caption(), 1, LimitedText::Tone::secondary,
                            this)) {
  setCursor(Qt::PointingHandCursor);
}

// Can be called again for another creation, so every visible part is set, and a missing cover
// clears the earlier source.
void CreationCard::bind(const WorkCreation& creation) {
  creation_ = creation;
  const auto cover = creation.cover();
  thumbnail_->setSource(cover ? std::optional(QString::fromStdString(*cover)) : std::nullopt);
  title_->setText(creationTitle(*this, creation));
  kind_->setText(copyText(*this, creationKind(creation)));
  // Built from the two texts set just above, so it has to come after them.
  setAccessibleLabel(title_->text() + QStringLiteral(", ") + kind_->text());
}

QString CreationCard::title() const { return title_->text(); }
QString CreationCard::kind() const { return kind_->text(); }

// Tells the grid a card's height from its width alone. At width 224 the picture is 200 square,
// giving 12 + 200 + 10 + 10 + 12 = 244 plus the text lines. Two title lines are counted even for a
// short name, so cards of equal width are equally high. A change here needs the same change in
// resizeEvent().
int CreationCard::heightFor(int width) {
  const int side = std::max(width - 2 * kCardPadding, 1);
  return kCardPadding + side + kCardGap +
         LimitedText::linesHeight(design::KelboTypography::cardTitle(), 2) + kCardGap +
         LimitedText::linesHeight(design::KelboTypography::caption(), 1) + kCardPadding;
}

void CreationCard::resizeEvent(QResizeEvent* event) {
  WorkCardButton::resizeEvent(event);
  const int inner = std::max(width() - 2 * kCardPadding, 1);
  thumbnail_->setGeometry(kCardPadding, kCardPadding, inner, inner);
  const int titleTop = kCardPadding + inner + kCardGap;
  const int titleHeight = LimitedText::linesHeight(design::KelboTypography::cardTitle(), 2);
  title_->setGeometry(kCardPadding, titleTop, inner, titleHeight);
  kind_->setGeometry(kCardPadding, titleTop + titleHeight + kCardGap, inner,
                     LimitedText::linesHeight(design::KelboTypography::caption(), 1));
}

// List --------------------------------------------------------------------

CreationList::CreationList(WorksSession& model, WorksViewContext context, QWidget* parent)
    : QWidget(parent), model_(model), context_(std::move(context)), shown_(model.filter()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 24);
  layout->setSpacing(static_cast<int>(Layout::elementGap));
  filters_ = new CreationFilterRow(model_, this);
  layout->addWidget(filters_);

  WorksFlowGrid::Cards cards;
  // These callbacks look up shown_ when they are called, so one grid serves every filter; after
  // shown_ changes, the grid must be reloaded.
  cards.count = [this] { return static_cast<int>(model_.creations(shown_).items().size()); };
  cards.id = [this](int index) {
    return model_.creations(shown_).items().at(static_cast<size_t>(index)).identity();
  };
  cards.make = [this](QWidget* parent) {
    auto* card = new CreationCard(context_.imageLoader(), parent);
    // The creation is asked of the card at click time, as the card may have been bound to another
    // one since it was made.
    connect(card, &QAbstractButton::clicked, this,
            [this, card] { model_.show(WorksPreview::creation(card->creation())); });
    return card;
  };
  cards.bind = [this](QWidget* card, int index) {
    // The cast holds because the make callback above creates nothing but CreationCard.
    static_cast<CreationCard*>(card)->bind(
        model_.creations(shown_).items().at(static_cast<size_t>(index)));
  };
  cards.height = &CreationCard::heightFor;
  grid_ = new WorksFlowGrid({190, 300, 20, 24}, std::move(cards), this);
  change_ = new design::KelboContentChange(grid_, 0, this);
  // Set before showFilter() runs below, which then sets the same value, so the first display is
  // not a change of content.
  change_->setValue(QVariant::fromValue(rawValue(shown_)));
  layout->addWidget(change_, 1);

  connect(grid_, &WorksFlowGrid::scrolled, this, &CreationList::storePosition);
  // All pagers are watched, but only the shown one reloads the grid; the others are read afresh
  // when their filter is chosen.
  for (CreationFilter filter : kCreationFilters) {
    connect(&model_.creations(filter), &WorksPagerBase::itemsChanged, this, [this, filter] {
      if (filter == shown_) grid_->reload();
    });
  }
  connect(&model_, &WorksSession::filterChanged, this, [this] {
    if (model_.filter() != shown_) showFilter(model_.filter());
  });
  // Also installs the first footer; until then the grid has none.
  showFilter(shown_);
}

WorksFooter* CreationList::footer() const { return static_cast<WorksFooter*>(grid_->footer()); }

void CreationList::showFilter(CreationFilter filter) {
  // True only for the constructor's call, when the filter is already the shown one and no footer
  // exists yet.
  const bool initial = filter == shown_ && !grid_->footer();
  shown_ = filter;
  // Until this is cleared, storePosition() ignores the grid's scroll reports. Otherwise one caused
  // by the reload could overwrite the saved position before it is read below.
  switching_ = true;
  auto& pager = model_.creations(filter);
  QWidget* old = grid_->footer();
  // The new footer goes in before the old one is deleted, so the grid never holds a pointer to a
  // dead widget. The footer's callback refers to the pager itself, which must therefore outlive
  // it.
  grid_->setFooter(new WorksFooter(
      pager, [&pager] { return pager.items().empty(); }, CopyKey::noCreations,
      {[this] { model_.load(false); }, [this] { model_.load(true); }}, this));
  delete old;
  grid_->reload();
  change_->setValue(QVariant::fromValue(rawValue(filter)));
  // Without a saved position a switch goes to the first item, so the new filter does not start at
  // the old one's offset. An empty list is not scrolled.
  if (pager.scrollID()) {
    grid_->scrollTo(*pager.scrollID());
  } else if (!initial && !pager.items().empty()) {
    grid_->scrollTo(pager.items().front().identity());
  }
  switching_ = false;
}

// A report without an id leaves the saved position as it was.
void CreationList::storePosition(const std::optional<std::string>& id) {
  // A list still showing another filter must not write its position into
  // the current filter's pager.
  if (switching_ || model_.filter() != shown_ || !id) return;
  auto& pager = model_.creations(shown_);
  if (pager.scrollID() != id) pager.setScrollID(id);
}

}  // namespace works

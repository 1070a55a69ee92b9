/*
 * Serves a long item list with a small pool of card widgets. measure() derives the grid from the
 * viewport width, layoutContent() sizes the canvas and footer from it, and placeCards() gives
 * widgets to the rows near the viewport; a plain scroll repeats the measuring and placing alone.
 * live_ maps ids to the widgets in use, spare_ holds hidden ones, and boundIndex_ records the
 * index a live widget was last bound to. A scrollTo() that can't be met yet waits in pending_ and
 * is tried again at the end of each layout.
 */
#include "works/works_flow_grid.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "design/controls/page_wheel.h"

namespace works {

// All five functions in cards must be set, since calling an empty std::function throws. count and
// height are called even for an empty list.
WorksFlowGrid::WorksFlowGrid(Columns columns, Cards cards, QWidget* parent)
    : QScrollArea(parent), columns_(columns), cards_(std::move(cards)), canvas_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // layoutContent() sizes the canvas, so the scroll area must not.
  setWidgetResizable(false);
  setWidget(canvas_);
  viewport()->setAutoFillBackground(false);
  // QScrollArea::setWidget() turns the canvas's background filling on, so this has to come after
  // it.
  canvas_->setAutoFillBackground(false);
  design::scrollPageOnWheel(*this);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // Resizing the canvas in layoutContent() can move the bar. That method places the cards itself
    // afterwards, so reacting here would place them twice and report a scroll in the middle of a
    // layout.
    if (placing_) return;
    placeCards(measure());
    emit scrolled(topID());
  });
}

void WorksFlowGrid::setFooter(QWidget* footer) {
  footer_ = footer;
  footer->setParent(canvas_);
  footer->installEventFilter(this);
  // setParent() hides a widget, so it has to be shown again.
  footer->show();
  layoutContent();
}

int WorksFlowGrid::columnCount(qreal width, const Columns& columns) {
  // n columns need n * minimum + (n - 1) * spacing, so adding one spacing to the width turns the
  // fit into a plain division: width 700, minimum 200 and spacing 16 give 716 / 216 = 3.3, so 3
  // columns. A width below the minimum still gets one.
  const int count =
      static_cast<int>(std::floor((width + columns.spacing) / (columns.minimum + columns.spacing)));
  return std::max(count, 1);
}

WorksFlowGrid::Metrics WorksFlowGrid::measure() const {
  Metrics metrics;
  const qreal width = viewport()->width();
  metrics.columns = columnCount(width, columns_);
  // In the same example (700 - 2 * 16) / 3 is about 222.7. A maximum of 210 would cap that, use 3
  // * 210 + 32 = 662 and leave 19 on the left.
  metrics.columnWidth =
      std::max<qreal>((width - (metrics.columns - 1) * columns_.spacing) / metrics.columns, 1);
  if (columns_.maximum) metrics.columnWidth = std::min(metrics.columnWidth, *columns_.maximum);
  const qreal used =
      metrics.columns * metrics.columnWidth + (metrics.columns - 1) * columns_.spacing;
  metrics.left = std::max<qreal>((width - used) / 2, 0);
  // The owner is asked about the rounded-down width, the one placeCards() gives the card.
  metrics.rowHeight = cards_.height(static_cast<int>(std::floor(metrics.columnWidth)));
  const int count = cards_.count();
  // Rounds up: 7 cards in 3 columns make (7 + 2) / 3 = 3 rows.
  metrics.rows = (count + metrics.columns - 1) / metrics.columns;
  metrics.gridHeight =
      metrics.rows == 0 ? 0 : rowTop(metrics, metrics.rows) - static_cast<int>(columns_.rowSpacing);
  return metrics;
}

int WorksFlowGrid::rowTop(const Metrics& metrics, int row) const {
  return static_cast<int>(std::lround(row * (metrics.rowHeight + columns_.rowSpacing)));
}

int WorksFlowGrid::columnCount() const { return measure().columns; }
qreal WorksFlowGrid::columnWidth() const { return measure().columnWidth; }

std::optional<int> WorksFlowGrid::indexOf(const std::string& id) const {
  const int count = cards_.count();
  for (int index = 0; index < count; ++index) {
    if (cards_.id(index) == id) return index;
  }
  return std::nullopt;
}

void WorksFlowGrid::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layoutContent();
}

bool WorksFlowGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == footer_ && event->type() == QEvent::LayoutRequest) layoutContent();
  return QScrollArea::eventFilter(watched, event);
}

void WorksFlowGrid::reload() {
  boundIndex_.clear();
  layoutContent();
}

void WorksFlowGrid::layoutContent() {
  const Metrics metrics = measure();
  const int width = viewport()->width();
  int footerHeight = 0;
  if (footer_) {
    footerHeight = footer_->hasHeightForWidth() ? footer_->heightForWidth(width)
                                                : footer_->sizeHint().height();
    footer_->setGeometry(0, metrics.gridHeight, width, footerHeight);
  }
  placing_ = true;
  canvas_->resize(width, metrics.gridHeight + footerHeight);
  placing_ = false;
  placeCards(metrics);
  // Comes last because setValue() clamps to the scroll range, which follows the canvas size set
  // above.
  applyPending();
}

void WorksFlowGrid::placeCards(const Metrics& metrics) {
  const int top = verticalScrollBar()->value();
  const int screen = std::max(viewport()->height(), 1);
  const int stride = metrics.rowHeight + static_cast<int>(columns_.rowSpacing);
  const int count = cards_.count();
  int firstRow = 0;
  int lastRow = -1;
  if (count > 0 && stride > 0 && viewport()->width() > 0) {
    // One screen of margin on both sides: top 1000, screen 600 and stride 200 give rows 2 to 11,
    // which in 3 columns are indices 6 to 35, cut to the count. Without cards or width the range
    // stays 0 to -1 and selects nothing.
    firstRow = std::max((top - screen) / stride, 0);
    lastRow = std::min((top + 2 * screen) / stride, metrics.rows - 1);
  }
  const int first = firstRow * metrics.columns;
  const int last = std::min((lastRow + 1) * metrics.columns, count) - 1;

  std::vector<int> indices;
  for (int index = first; index <= last; ++index) indices.push_back(index);
  // The card holding keyboard focus stays, wherever it is: recycling it
  // would send the focus, and the scroll position, elsewhere.
  if (const auto focused = focusedIndex(); focused && (*focused < first || *focused > last)) {
    indices.push_back(*focused);
  }
  // Ids must be unique: two items with one id would share a single widget.
  std::unordered_map<std::string, int> wanted;
  for (int index : indices) wanted.emplace(cards_.id(index), index);
  // Leaving cards are collected before the next loop, so that they can serve entering items before
  // a new widget is made.
  for (auto it = live_.begin(); it != live_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    it->second->hide();
    boundIndex_.erase(it->second);
    spare_.push_back(it->second);
    it = live_.erase(it);
  }
  std::vector<std::pair<int, QWidget*>> ordered;
  for (int index : indices) {
    const std::string id = cards_.id(index);
    QWidget*& card = live_[id];
    if (!card) {
      if (spare_.empty()) {
        card = cards_.make(canvas_);
      } else {
        card = spare_.back();
        spare_.pop_back();
      }
    }
    const auto bound = boundIndex_.find(card);
    // A recycled card has no entry and is bound. A card that stayed is bound again only if its
    // index changed or reload() cleared the map.
    if (bound == boundIndex_.end() || bound->second != index) {
      cards_.bind(card, index);
      boundIndex_[card] = index;
    }
    const int row = index / metrics.columns;
    const int column = index % metrics.columns;
    const qreal x = metrics.left + column * (metrics.columnWidth + columns_.spacing);
    card->setGeometry(static_cast<int>(std::lround(x)), rowTop(metrics, row),
                      static_cast<int>(std::floor(metrics.columnWidth)), metrics.rowHeight);
    card->show();
    ordered.emplace_back(index, card);
  }
  // Sorting by index puts a focused card, appended last above, back in its place for the tab
  // order.
  std::sort(ordered.begin(), ordered.end());
  for (size_t index = 1; index < ordered.size(); ++index) {
    QWidget::setTabOrder(ordered[index - 1].second, ordered[index].second);
  }
  if (footer_ && !ordered.empty()) QWidget::setTabOrder(ordered.back().second, footer_);
}

std::optional<int> WorksFlowGrid::focusedIndex() const {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !canvas_->isAncestorOf(focus)) return std::nullopt;
  for (const auto& [card, index] : boundIndex_) {
    if (card == focus || card->isAncestorOf(focus)) {
      if (index < cards_.count()) return index;
    }
  }
  return std::nullopt;
}

std::optional<std::string> WorksFlowGrid::topID() const {
  const int count = cards_.count();
  if (count == 0) return std::nullopt;
  const Metrics metrics = measure();
  const int stride = metrics.rowHeight + static_cast<int>(columns_.rowSpacing);
  if (stride <= 0) return cards_.id(0);
  const int top = verticalScrollBar()->value();
  int row = top / stride;
  // Inside the gap under a row the next row is the first one reaching down.
  if (top - row * stride >= metrics.rowHeight) ++row;
  // Scrolled into the footer, row can pass the last one; the cap then names the last card.
  const int index = std::min(row * metrics.columns, count - 1);
  return cards_.id(index);
}

void WorksFlowGrid::scrollTo(const std::string& id) {
  pending_ = id;
  applyPending();
}

void WorksFlowGrid::applyPending() {
  if (!pending_ || viewport()->width() <= 0) return;
  const auto index = indexOf(*pending_);
  // An unknown id stays pending, so a later reload() that brings the item in still scrolls to it.
  if (!index) return;
  pending_.reset();
  const Metrics metrics = measure();
  verticalScrollBar()->setValue(rowTop(metrics, *index / metrics.columns));
}

QWidget* WorksFlowGrid::card(const std::string& id) const {
  const auto found = live_.find(id);
  return found == live_.end() ? nullptr : found->second;
}

QWidget* WorksFlowGrid::reveal(const std::string& id) {
  const auto index = indexOf(id);
  if (!index) return nullptr;
  const Metrics metrics = measure();
  const int top = rowTop(metrics, *index / metrics.columns);
  const int value = verticalScrollBar()->value();
  if (top < value || top + metrics.rowHeight > value + viewport()->height()) {
    verticalScrollBar()->setValue(top);
  }
  // If the bar did not move, no scroll has placed the cards, so they are placed here before the
  // lookup.
  placeCards(measure());
  return card(id);
}

int WorksFlowGrid::cardWidgetCount() const {
  return static_cast<int>(live_.size() + spare_.size());
}

std::vector<QWidget*> WorksFlowGrid::shownCards() const {
  std::vector<std::pair<int, QWidget*>> shown;
  for (const auto& [card, index] : boundIndex_) shown.emplace_back(index, card);
  std::sort(shown.begin(), shown.end());
  std::vector<QWidget*> cards;
  for (const auto& [index, card] : shown) cards.push_back(card);
  return cards;
}

}  // namespace works

// The lazy grid of a works list: a vertical scroll area (indicators shown)
// whose content is a grid of cards in adaptive columns, then a footer
// widget. Columns are as many as fit at their minimum width with their
// spacing, widened to fill the width up to their maximum (the grid is then
// centred); every row is as high as the owner says a card of the column
// width is.
//
// Card widgets exist only for the rows within one screen above and below
// the visible ones. They are keyed by the item's id: a card that stays in
// range keeps its widget; a card that leaves is hidden and kept for reuse,
// bound to the next item that enters. The keyboard's focus order follows
// the items' order. The position is the id of the first card whose row
// reaches below the top edge; every scroll reports it, and scrollTo() puts
// a card's row at the top (after the next layout when the card is not
// laid out yet).
//
// A widget; GUI thread only. It owns the cards and the footer.
#pragma once

#include <QScrollArea>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace works {

class WorksFlowGrid : public QScrollArea {
  Q_OBJECT

 public:
  struct Columns {
    qreal minimum = 100;
    // None: no maximum.
    std::optional<qreal> maximum;
    qreal spacing = 16;
    qreal rowSpacing = 16;
  };
  struct Cards {
    std::function<int()> count;
    std::function<std::string(int index)> id;
    std::function<QWidget*(QWidget* parent)> make;
    // Shows item `index` on `card`.
    std::function<void(QWidget* card, int index)> bind;
    // The height of a card `columnWidth` wide.
    std::function<int(int columnWidth)> height;
  };

  WorksFlowGrid(Columns columns, Cards cards, QWidget* parent = nullptr);

  // Takes `footer`, shown below the cards.
  void setFooter(QWidget* footer);
  QWidget* footer() const { return footer_; }
  // Builds the visible cards again after the items changed; each binds
  // afresh.
  void reload();

  // How many columns fit in `width`.
  static int columnCount(qreal width, const Columns& columns);
  int columnCount() const;
  qreal columnWidth() const;

  std::optional<std::string> topID() const;
  void scrollTo(const std::string& id);
  // The card of `id`, when it has a widget now.
  QWidget* card(const std::string& id) const;
  // Scrolls `id`'s card into view when it is not, and returns its widget;
  // null for an id not among the items.
  QWidget* reveal(const std::string& id);
  // Every card widget there is, shown or kept for reuse.
  int cardWidgetCount() const;
  // The shown cards in item order.
  std::vector<QWidget*> shownCards() const;

 signals:
  // The id at the top after a scroll; none for an empty grid.
  void scrolled(std::optional<std::string> topID);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Metrics {
    int columns = 1;
    qreal columnWidth = 0;
    qreal left = 0;
    int rowHeight = 0;
    int rows = 0;
    int gridHeight = 0;
  };

  Metrics measure() const;
  int rowTop(const Metrics& metrics, int row) const;
  std::optional<int> indexOf(const std::string& id) const;
  // The item whose card holds keyboard focus.
  std::optional<int> focusedIndex() const;
  void layoutContent();
  void placeCards(const Metrics& metrics);
  void applyPending();

  Columns columns_;
  Cards cards_;
  QWidget* canvas_;
  QWidget* footer_ = nullptr;
  std::unordered_map<std::string, QWidget*> live_;
  std::unordered_map<QWidget*, int> boundIndex_;
  std::vector<QWidget*> spare_;
  std::optional<std::string> pending_;
  bool placing_ = false;
};

}  // namespace works

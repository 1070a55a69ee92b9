/*
 * Keeps two texts for each entry: the item text, cut to the width of the box, and the whole text
 * under the tooltip and accessible roles. Size hints measure the whole texts, while the popup is
 * widened for the cut ones. A change of size, font or style cuts every row afresh from its whole
 * text, so nothing is lost when the box shrinks and grows again.
 */
#include "design/controls/eliding_combo_box.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>

#include "platform/x11/work_area.h"

namespace design {
namespace {

// The closed box draws its text one pixel in from each side of its field.
constexpr int kLabelInset = 2;

}  // namespace

ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent) {
  // Its own hints replace the texts' widths QComboBox would measure.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidingComboBox::addEntry(const QString& text, const QVariant& data) {
  addItem(text, data);
  setEntryText(count() - 1, text);
}

// The roles are written first because elide() reads the whole text back from the tooltip.
void ElidingComboBox::setEntryText(int row, const QString& text) {
  setItemData(row, text, Qt::ToolTipRole);
  setItemData(row, text, Qt::AccessibleTextRole);
  elide(row);
  updateGeometry();
}

// A row added by plain addItem() has no whole copy, so its item text stands in, and once elided it
// cannot be restored.
QString ElidingComboBox::entryText(int row) const {
  const QVariant whole = itemData(row, Qt::ToolTipRole);
  return whole.isValid() ? whole.toString() : itemText(row);
}

int ElidingComboBox::rowChrome() const {
  QStyleOptionMenuItem option;
  option.initFrom(view());
  option.menuItemType = QStyleOptionMenuItem::Normal;
  option.checkType = QStyleOptionMenuItem::NonExclusive;
  option.menuHasCheckableItems = true;
  option.font = font();
  // Measured for a text wider than any least width a style gives a row.
  const int text = 1000;
  const QSize row = style()->sizeFromContents(QStyle::CT_MenuItem, &option,
                                              QSize(text, fontMetrics().height()), view());
  const int frame = style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this) +
                    style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, this);
  // The text's width cancels out: a row measured at 1040 with a frame of 1 gives 1040 - 1000 + 2 =
  // 42.
  return row.width() - text + 2 * frame;
}

int ElidingComboBox::shownTextWidth() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  return std::max(1, field.width() - kLabelInset);
}

void ElidingComboBox::showPopup() {
  QComboBox::showPopup();
  // The list's rows set their texts further in than the box does: the list
  // widens to show the shown texts whole, within the screen.
  QWidget* list = view()->window();
  // Without a visible window of its own for the list, setGeometry() below would resize the box's
  // window or a hidden list.
  if (list == window() || !list->isVisible()) return;
  int widest = 0;
  for (int row = 0; row < count(); ++row) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(row)));
  }
  const QRect area = platform::x11::workArea(*screen());
  QRect frame = list->geometry();
  frame.setWidth(std::min(std::max(frame.width(), widest + rowChrome()), area.width()));
  // The width is already capped to the area, so both edges fit after the shift: in an area 0 to
  // 1919, a list 232 wide at 1800 ends at 2031 and moves to 1688.
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  list->setGeometry(frame);
}

QSize ElidingComboBox::boxFor(int textWidth) const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const int lineHeight = std::max(static_cast<int>(std::ceil(QFontMetricsF(font()).height())), 14);
  const QSize box = style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                              QSize(textWidth, lineHeight + 2), this);
  // The base class is named because a plain sizeHint() would call boxFor() again without end.
  return {box.width(), QComboBox::sizeHint().height()};
}

// Measures whole texts; with the elided ones a shrunken box would never ask for its width back.
int ElidingComboBox::widestEntry() const {
  int widest = 0;
  for (int row = 0; row < count(); ++row) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(entryText(row)));
  }
  return widest;
}

// Adds the inset that shownTextWidth() takes off, so the longest entry need not be cut at this
// width.
QSize ElidingComboBox::sizeHint() const { return boxFor(widestEntry() + kLabelInset); }

QSize ElidingComboBox::minimumSizeHint() const {
  const int least = fontMetrics().averageCharWidth() * kMinimumCharacters;
  // Short entries lower the minimum: with 7-pixel characters it is 84, but 50 if the longest entry
  // takes 50.
  return boxFor(std::min(least, widestEntry()));
}

void ElidingComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  elideAll();
}

void ElidingComboBox::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    elideAll();
    updateGeometry();
  }
}

void ElidingComboBox::elide(int row) {
  const QString shown = fontMetrics().elidedText(entryText(row), Qt::ElideRight, shownTextWidth());
  // An unchanged text is not written again, which spares the model a needless change signal.
  if (itemText(row) != shown) setItemText(row, shown);
}

void ElidingComboBox::elideAll() {
  for (int row = 0; row < count(); ++row) elide(row);
}

}  // namespace design

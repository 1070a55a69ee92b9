/*
 * Measures and draws a label from the same text, so that its height matches its lines: textWidth
 * takes the margins off a label's width, shownText puts in the line ends for what is left, and
 * heightForWidth and paintEvent both use the result. shownText keeps only its last answer, so a
 * layout trying one width after another replaces it each time.
 */
#include "design/controls/wrapped_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "design/word_wrap.h"

namespace design {
namespace {

// Far taller than any label: the height bounding a measure of its lines.
constexpr int kUnbounded = 100000;

}  // namespace

WrappedLabel::WrappedLabel(QWidget* parent) : WrappedLabel(QString(), parent) {}

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

int WrappedLabel::textWidth(int width) const {
  const QMargins margins = contentsMargins();
  return std::max(width - margins.left() - margins.right() - 2 * margin(), 1);
}

QString WrappedLabel::shownText(int textWidth) const {
  // The stored width starts at -1 and textWidth gives at least 1, so the first call lays the text
  // out.
  if (shown_.width != textWidth || shown_.text != text() || shown_.font != font()) {
    shown_ = {textWidth, text(), font(), withLineEnds(text(), font(), textWidth)};
  }
  return shown_.shown;
}

int WrappedLabel::heightForWidth(int width) const {
  const int wrapped = textWidth(width);
  const int lines = QFontMetrics(font())
                        .boundingRect(QRect(0, 0, wrapped, kUnbounded),
                                      Qt::TextWordWrap | alignment(), shownText(wrapped))
                        .height();
  const QMargins margins = contentsMargins();
  return std::max(lines + margins.top() + margins.bottom() + 2 * margin(), minimumHeight());
}

// Qt's preferred width, at the height of this label's lines there.
QSize WrappedLabel::sizeHint() const {
  const QSize preferred = QLabel::sizeHint();
  return {preferred.width(), heightForWidth(preferred.width())};
}

void WrappedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area =
      contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
  const QString shown = shownText();
  // The direction comes from the text, not the widget, and is forced, so an Arabic title in a
  // left-to-right window still aligns and reads from the right.
  const bool rightToLeft = text().isRightToLeft();
  const int flags =
      int(QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, alignment())) |
      Qt::TextWordWrap | (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
  style()->drawItemText(&painter, area, flags, palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace design

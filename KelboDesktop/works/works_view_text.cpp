/*
 * Looks up the page's texts and draws wrapped text that is cut to a number of lines. layoutLines()
 * does the line breaking for both measuring and painting, with the same font and limit, so the
 * height a layout is asked for matches the lines that are drawn. No result is stored: each
 * measurement and each paint breaks the text again. Setting a text or style therefore only has to
 * request a new layout and a repaint.
 */
#include "works/works_view_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "design/controls/system_colors.h"
#include "design/ui_environment.h"

namespace works {

namespace {

// A range in the original text. It fits although the layout works on a changed copy, because that
// copy replaces one character with one character.
struct Line {
  qsizetype start;
  qsizetype length;
};

// The lines of `text` at `width`, at most `maxLines` (0: all).
std::vector<Line> layoutLines(const QString& text, const QFont& font, qreal width, int maxLines) {
  std::vector<Line> lines;
  if (text.isEmpty()) return lines;
  // Line feeds end lines; the layout takes only the Unicode separator.
  QString laidOut = text;
  laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laidOut, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A widget may still have no width when it is measured, so the line gets at least 1.
    line.setLineWidth(std::max<qreal>(width, 1));
    lines.push_back({line.textStart(), line.textLength()});
    // One line beyond the limit is kept as a sign that the text was cut: with a limit of 2, a text
    // that needs 5 lines returns 3.
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) break;
  }
  layout.endLayout();
  return lines;
}

}  // namespace

QString copyText(const QWidget& widget, design::CopyKey key) {
  // Without installed texts the key's raw value is shown, so the widget still has something to
  // display.
  if (const auto* strings = design::UiEnvironment(widget).strings()) return strings->text(key);
  return QString::fromUtf8(design::rawValue(key).data(),
                           static_cast<qsizetype>(design::rawValue(key).size()));
}

WorksText::WorksText(const QFont& font, int maxLines, Tone tone, QWidget* parent)
    : QWidget(parent), font_(font), maxLines_(maxLines), tone_(tone) {
  design::installControlAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // sizePolicy() returns a copy, so the changed policy has to be set again. Without this flag
  // layouts would not ask heightForWidth().
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WorksText::setText(const QString& text) {
  // Cut before the comparison, so texts that differ only beyond the limit count as equal and cause
  // no new layout.
  const QString kept = text.left(kMaxShownText);
  if (kept == text_) return;
  text_ = kept;
  updateGeometry();
  update();
}

void WorksText::restyle(const QFont& font, int maxLines) {
  font_ = font;
  maxLines_ = maxLines;
  updateGeometry();
  update();
}

int WorksText::lineCount(int width) const {
  const auto lines = layoutLines(text_, font_, width, maxLines_);
  const int count = static_cast<int>(lines.size());
  // Takes off the extra line that layoutLines() adds for a cut text.
  return maxLines_ > 0 ? std::min(count, maxLines_) : count;
}

int WorksText::linesHeight(const QFont& font, int lines) {
  // Rounded up once for the whole block, so the last line is not clipped: 3 lines of 17.25 make
  // 51.75, which becomes 52.
  return static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing() * lines));
}

int WorksText::heightForWidth(int width) const { return linesHeight(font_, lineCount(width)); }

QSize WorksText::sizeHint() const {
  const int width = static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_)));
  // Hints at a single line no wider than 400; the height of wrapped text comes from
  // heightForWidth().
  return {std::min(width, 400), linesHeight(font_, text_.isEmpty() ? 0 : 1)};
}

// The width may shrink to nothing, but the height needed at the current width is kept, so a layout
// does not squeeze lines away.
QSize WorksText::minimumSizeHint() const { return {0, heightForWidth(width())}; }

void WorksText::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(tone_ == Tone::primary ? design::primaryColor(palette())
                                        : design::secondaryColor(palette()));
  const QFontMetricsF metrics(font_);
  const auto lines = layoutLines(text_, font_, width(), maxLines_);
  const int shown = maxLines_ > 0 ? std::min<int>(static_cast<int>(lines.size()), maxLines_)
                                  : static_cast<int>(lines.size());
  for (int index = 0; index < shown; ++index) {
    const Line& line = lines[static_cast<size_t>(index)];
    // With a limit of 2 and 3 lines returned, shown is 2 and the line at index 1 is the cut one.
    const bool cut = index == shown - 1 && static_cast<int>(lines.size()) > shown;
    // The cut line takes all the remaining text, because its own part would fit the width and
    // elidedText() would add no ellipsis.
    QString piece = cut ? text_.mid(line.start) : text_.mid(line.start, line.length);
    piece.replace(QChar::LineSeparator, QLatin1Char(' '));
    piece = piece.trimmed();
    if (cut) piece = metrics.elidedText(piece.simplified(), Qt::ElideRight, width());
    // Text is drawn from its baseline, hence the ascent. With a spacing of 17.25 and an ascent of
    // 13, the second line's baseline is at 30.25.
    painter.drawText(QPointF(0, index * metrics.lineSpacing() + metrics.ascent()), piece);
  }
}

}  // namespace works

/*
 * Draws a text of bounded length on a bounded number of lines. The text is capped once, when it is
 * set, and layOut then breaks it into lines for a given width. Line count, height and painting all
 * go through layOut with the same font and limit, so the height a layout reserves fits the lines
 * painted at that width. Nothing is cached: each call lays the text out again.
 */
#include "main-window/home_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "design/controls/system_colors.h"

namespace main_window {
namespace {

struct Lines {
  // The lines to draw, the last one elided when the text goes on.
  QStringList texts;
  // Set even when there are no lines, so that an empty text can still be given a height.
  qreal lineHeight = 0;
};

Lines layOut(const QString& text, const QFont& font, qreal width, int maxLines) {
  Lines lines;
  const QFontMetricsF metrics(font);
  lines.lineHeight = metrics.lineSpacing();
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (int index = 0; index < maxLines; ++index) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const bool last = index == maxLines - 1;
    const QString rest = text.mid(line.textStart());
    // Elides only if text remains after the last allowed line. With 2 lines and 40 characters, a
    // second line that starts at 12 and holds 15 ends at 27, so everything from 12 on goes to
    // elidedText, which needs the hidden rest to know that it must cut.
    if (last && line.textStart() + line.textLength() < text.size()) {
      lines.texts << metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
      break;
    }
    lines.texts << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

}  // namespace

QString capped(const QString& text) {
  if (text.size() <= kMaxTextLength) return text;
  qsizetype cut = kMaxTextLength;
  // At 512 the last kept unit is at 511. If that is the first half of a pair, its other half would
  // be lost, so the cut moves to 511.
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

LimitedText::LimitedText(const QFont& font, int maxLines, Tone tone, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines), tone_(tone) {
  design::installControlAccessibility();
  setFont(font);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LimitedText::setText(const QString& text) {
  QString kept = capped(text);
  // Compares the capped texts, so a change beyond the cap causes no new layout.
  if (kept == text_) return;
  text_ = std::move(kept);
  updateGeometry();
  update();
}

int LimitedText::lineCount(qreal width) const {
  return static_cast<int>(layOut(text_, font(), width, maxLines_).texts.size());
}

int LimitedText::heightForWidth(int width) const {
  const Lines lines = layOut(text_, font(), width, maxLines_);
  // An empty text counts as one line, so the row keeps its place when the text is missing.
  return static_cast<int>(std::ceil(std::max<qsizetype>(1, lines.texts.size()) * lines.lineHeight));
}

QSize LimitedText::sizeHint() const {
  const QFontMetricsF metrics(font());
  const qreal natural = metrics.horizontalAdvance(text_.left(kMaxTextLength));
  // One unwrapped line; the height for a narrower width comes from heightForWidth.
  return {static_cast<int>(std::ceil(std::min<qreal>(natural, 10000))),
          static_cast<int>(std::ceil(metrics.lineSpacing()))};
}

QSize LimitedText::minimumSizeHint() const {
  const QFontMetricsF metrics(font());
  // A width of 0 lets a layout squeeze the text, which then wraps or elides.
  return {0, static_cast<int>(std::ceil(metrics.lineSpacing()))};
}

void LimitedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(tone_ == Tone::primary ? design::primaryColor(palette())
                                        : design::secondaryColor(palette()));
  const Lines lines = layOut(text_, font(), width(), maxLines_);
  qreal y = 0;
  for (const QString& line : lines.texts) {
    painter.drawText(QRectF(0, y, width(), lines.lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += lines.lineHeight;
  }
}

}  // namespace main_window

#include "design/controls/limited_text.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "design/controls/system_colors.h"
#include "design/word_wrap.h"

namespace design {
namespace {

// A paragraph (a text of unlimited lines) prefers to wrap at this width, so
// that a long message stays readable; a limited text prefers its natural
// width, up to a bound that keeps layouts' sums sane.
constexpr qreal kParagraphMeasure = 400;
constexpr qreal kLongestLine = 10000;

int countShown(const std::vector<WrappedLine>& lines, int maxLines) {
  const int count = static_cast<int>(lines.size());
  return maxLines > 0 ? std::min(count, maxLines) : count;
}

}  // namespace

QString capped(const QString& text) {
  if (text.size() <= kMaxShownText) return text;
  qsizetype cut = kMaxShownText;
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

QString capped(std::string_view text) {
  // A character takes at most four bytes and at least one UTF-16 unit for
  // every three, so a sequence cut here never reaches the kept units.
  const auto bytes = std::min<size_t>(text.size(), 4 * static_cast<size_t>(kMaxShownText));
  return capped(QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes)));
}

QHBoxLayout* centredRow(LimitedText* text) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(text);
  row->addStretch(1);
  return row;
}

LimitedText::LimitedText(const QFont& font, int maxLines, Tone tone, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines), tone_(tone) {
  installControlAccessibility();
  setFont(font);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LimitedText::setText(const QString& text) {
  QString kept = capped(text);
  if (kept == text_) return;
  text_ = std::move(kept);
  updateGeometry();
  update();
}

void LimitedText::restyle(const QFont& font, int maxLines) {
  setFont(font);
  maxLines_ = maxLines;
  updateGeometry();
  update();
}

int LimitedText::lineCount(qreal width) const {
  return countShown(wrapLines(text_, font(), width, maxLines_), maxLines_);
}

int LimitedText::linesHeight(const QFont& font, int lines) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing() * lines));
}

int LimitedText::heightForWidth(int width) const {
  return linesHeight(font(), std::max(1, lineCount(width)));
}

QSize LimitedText::sizeHint() const {
  const qreal natural = QFontMetricsF(font()).horizontalAdvance(text_);
  const qreal longest = maxLines_ == 0 ? kParagraphMeasure : kLongestLine;
  return {static_cast<int>(std::ceil(std::min(natural, longest))), linesHeight(font(), 1)};
}

// A paragraph is never squeezed below its lines; a limited text may be, to
// one line, where a layout gives it less than its height for its width.
QSize LimitedText::minimumSizeHint() const {
  return {0, maxLines_ == 0 ? heightForWidth(width()) : linesHeight(font(), 1)};
}

// It shows no more lines than its height holds: a text that a layout
// squeezes below its height for its width gets the last line it holds
// elided, never a line cut off by its bottom edge. A paragraph's least
// height holds its lines, but a layout that aligns it measures its height
// at a width other than the one it gives.
QStringList LimitedText::shownLines() const {
  const QFontMetricsF metrics(font());
  const int held = std::max(1, static_cast<int>(height() / metrics.lineSpacing()));
  const int limit = maxLines_ > 0 ? std::min(maxLines_, held) : held;
  const std::vector<WrappedLine> lines = wrapLines(text_, font(), width(), limit);
  const int shown = countShown(lines, limit);
  QStringList pieces;
  for (int index = 0; index < shown; ++index) {
    const WrappedLine& line = lines[static_cast<size_t>(index)];
    const bool cut = index == shown - 1 && static_cast<int>(lines.size()) > shown;
    QString piece = cut ? text_.mid(line.start) : text_.mid(line.start, line.length);
    piece = piece.trimmed();
    if (cut) piece = metrics.elidedText(piece.simplified(), Qt::ElideRight, width());
    pieces << piece;
  }
  return pieces;
}

void LimitedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(tone_ == Tone::primary ? primaryColor(palette()) : secondaryColor(palette()));
  const qreal spacing = QFontMetricsF(font()).lineSpacing();
  const QStringList lines = shownLines();
  for (qsizetype index = 0; index < lines.size(); ++index) {
    // Aligned as the line's own direction reads, as a label aligns it.
    const QRectF place(0, static_cast<qreal>(index) * spacing, width(), spacing);
    painter.drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[index]);
  }
}

}  // namespace design

// Where a paragraph breaks its lines, for tests of text shown with line
// ends (withLineEnds), and whether a line starts inside a word.
#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <vector>

namespace design::testing {

// The offsets in `text`, line separators taken out, at which a
// line starts when `text` wraps at `width` in `mode`.
inline std::vector<qsizetype> lineStarts(
    const QString& text, const QFont& font, qreal width,
    QTextOption::WrapMode mode = QTextOption::WrapAtWordBoundaryOrAnywhere) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(mode);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<qsizetype> starts;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    starts.push_back(text.left(line.textStart()).remove(QChar::LineSeparator).size());
  }
  layout.endLayout();
  return starts;
}

// Whether a line starting at `start` cuts one of `words` in `text`.
inline bool cutsAWord(const QString& text, const std::vector<QString>& words, qsizetype start) {
  return std::any_of(words.begin(), words.end(), [&](const QString& word) {
    for (qsizetype at = text.indexOf(word); at != -1; at = text.indexOf(word, at + 1)) {
      if (start > at && start < at + word.size()) return true;
    }
    return false;
  });
}

}  // namespace design::testing

// Where a paragraph breaks its lines, for tests of text shown with word
// joiners (withWholeWords).
#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <vector>

namespace design::testing {

// The offsets in `text`, joiners taken out, at which a line starts when
// `text` wraps at `width` in `mode`.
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
    starts.push_back(text.left(line.textStart()).remove(QChar(0x2060)).size());
  }
  layout.endLayout();
  return starts;
}

}  // namespace design::testing

// Where the lines of a wrapped text end, between words in every language.
//
// Qt breaks Japanese and Chinese between any two characters, inside words
// too, and Thai where libthai's dictionary says, which cuts the words it
// does not know ("รีสตาร์ต", restart, wraps as "รีสตาร์ / ต"). In a run of a
// script written without spaces, a line here ends, by preference, where
// both ICU's dictionary and Qt see the end of a word; where no such end
// fits, at another end of a word that ICU sees in Thai, Lao, Khmer or
// Burmese; where none fits either, where Qt would end it; and a word
// longer than the line is broken anywhere. Text in other scripts wraps as
// Qt wraps it, line feeds ending lines.
#pragma once

#include <QFont>
#include <QString>

#include <vector>

namespace design {

struct WrappedLine {
  qsizetype start;
  qsizetype length;

  bool operator==(const WrappedLine&) const = default;
};

// The lines `text` wraps to at `width`: at most `maxLines` (0: all), and one
// more when the text goes on beyond them. None for an empty text or width.
std::vector<WrappedLine> wrapLines(const QString& text, const QFont& font, qreal width,
                                   int maxLines = 0);

// `text` with a line separator at each end of line wrapLines finds, for
// painters that wrap by themselves (QPainter::drawText and
// QFontMetricsF::boundingRect with Qt::TextWordWrap): each line fits, so they
// end lines there. Unchanged where Qt's wrapping does.
QString withLineEnds(const QString& text, const QFont& font, qreal width);

// The height `text` takes in `font` wrapped at `width` with those line ends.
int wrappedHeight(const QString& text, const QFont& font, int width);

}  // namespace design

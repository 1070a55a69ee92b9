// One line of text fitted into a width: the font is shrunk, down to a
// floor, until the text fits; text still too wide at the floor is elided at
// its end. So a long value stays inside its own space and never draws over
// its neighbours, and a short one keeps the font it was given.
#pragma once

#include <QFont>
#include <QString>

namespace design {

struct FittedLine {
  QFont font;
  QString text;
};

// The smallest share of its size a fitted font may shrink to.
inline constexpr qreal kMinimumFittedScale = 0.7;

FittedLine fitLine(const QString& text, const QFont& font, qreal width,
                   qreal minimumScale = kMinimumFittedScale);

// The lines `text` wraps to at `width`, as wrapLines breaks them: between
// words where it can and anywhere where it must.
int wrappedLineCount(const QString& text, const QFont& font, qreal width);

}  // namespace design

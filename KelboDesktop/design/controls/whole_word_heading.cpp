#include "design/controls/whole_word_heading.h"

#include "design/fitted_line.h"

namespace design {

WholeWordHeading::WholeWordHeading(const QFont& font, Qt::Alignment alignment, QWidget* parent)
    : QLabel(parent) {
  installControlAccessibility();
  setFont(font);
  setAlignment(alignment);
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
}

void WholeWordHeading::setHeading(const QString& heading) {
  heading_ = heading;
  setText(withWholeWords(heading));
}

}  // namespace design

/*
 * Sets the heading's font, alignment and accessibility; the wrapping, measuring and painting are
 * WrappedLabel's.
 */
#include "design/controls/whole_word_heading.h"

namespace design {

WholeWordHeading::WholeWordHeading(const QFont& font, Qt::Alignment alignment, QWidget* parent)
    : WrappedLabel(parent) {
  installControlAccessibility();
  setFont(font);
  setAlignment(alignment);
}

}  // namespace design

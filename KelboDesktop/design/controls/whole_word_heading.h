// A title of wrapped lines that breaks between words in every language (a
// WrappedLabel) and is announced with the role of a heading. The account
// guide's title and the update card's title.
//
// A widget; GUI thread only.
#pragma once

#include "design/controls/accessible_control.h"
#include "design/controls/wrapped_label.h"

namespace design {

class WholeWordHeading : public WrappedLabel, public AccessibleControl {
  Q_OBJECT

 public:
  WholeWordHeading(const QFont& font, Qt::Alignment alignment, QWidget* parent = nullptr);

  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Heading; }
};

}  // namespace design

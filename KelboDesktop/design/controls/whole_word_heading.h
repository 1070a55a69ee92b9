// A title of wrapped lines that breaks Japanese only between words (its
// text shown with the word joiners of withWholeWords) and is announced as
// written, with the role of a heading. The account guide's title and the
// update card's title.
//
// A widget; GUI thread only.
#pragma once

#include <QLabel>

#include "design/controls/accessible_control.h"

namespace design {

class WholeWordHeading : public QLabel, public AccessibleControl {
  Q_OBJECT

 public:
  WholeWordHeading(const QFont& font, Qt::Alignment alignment, QWidget* parent = nullptr);

  void setHeading(const QString& heading);
  // The title as written; text() is the title as shown, joiners included.
  const QString& heading() const { return heading_; }

  QString accessibleText() const override { return heading_; }
  QAccessible::Role accessibleRole() const override { return QAccessible::Heading; }

 private:
  QString heading_;
};

}  // namespace design

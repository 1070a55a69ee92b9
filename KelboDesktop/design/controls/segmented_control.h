// A segmented picker: equal segments side by side on a rounded track (the
// primary colour at 0.06), the chosen one raised on a plate (white, or
// white at 0.2 in the dark scheme) with a hairline edge, each title in the
// label font. A click, or the arrow keys on a focused segment, choose. The segments
// are checkable buttons of one exclusive group, so an owner reads, sets
// and clicks them as buttons; accessibility tools read each as a radio
// button with its title.
//
// A widget; GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "design/controls/accessible_control.h"

class QButtonGroup;
class QHBoxLayout;

namespace design {

class KelboSegment : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  KelboSegment(const QString& title, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class KelboSegmentedControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kInset = 2;
  static constexpr qreal kRadius = 7;

  explicit KelboSegmentedControl(QWidget* parent = nullptr);

  // Adds a segment at the trailing end, known to the group by `id`.
  KelboSegment* addSegment(const QString& title, int id);
  QAbstractButton* segment(int id) const;
  QButtonGroup* group() const { return group_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QButtonGroup* group_;
  QHBoxLayout* row_;
};

}  // namespace design

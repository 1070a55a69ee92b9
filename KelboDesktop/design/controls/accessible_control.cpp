/*
 * Bridges controls to Qt's accessibility. The factory wraps a suitable widget in a
 * ControlInterface, which asks the control for its role, name and state at each query, so nothing
 * is cached and changes show at the next query.
 */
#include "design/controls/accessible_control.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace design {
namespace {

class ControlInterface : public QAccessibleWidget {
 public:
  ControlInterface(QWidget* widget, AccessibleControl& control)
      : QAccessibleWidget(widget), control_(control) {}

  QAccessible::Role role() const override { return control_.accessibleRole(); }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return control_.accessibleText();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (control_.accessibleSelected()) {
      // A selected control is also marked selectable; one that is not selected gets neither flag
      // from here.
      state.selectable = true;
      state.selected = true;
    }
    if (control_.accessibleHidden()) state.invisible = true;
    return state;
  }

  // The control is one element: its parts are not announced.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

 private:
  // The same object as the widget, seen through its other base class.
  AccessibleControl& control_;
};

QAccessibleInterface* controlFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // AccessibleControl is not a QObject, so qobject_cast cannot reach it. An object lacking either
  // base is left to other factories.
  auto* control = dynamic_cast<AccessibleControl*>(object);
  if (!widget || !control) return nullptr;
  return new ControlInterface(widget, *control);
}

}  // namespace

void installControlAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&controlFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace design

#include "design/controls/page_wheel.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

namespace design {
namespace {

constexpr const char* kPageProperty = "kelboScrollsPageOnWheel";

bool setsValueByWheel(const QObject& object) {
  if (qobject_cast<const QScrollBar*>(&object)) return false;
  return qobject_cast<const QAbstractSlider*>(&object) || qobject_cast<const QComboBox*>(&object) ||
         qobject_cast<const QAbstractSpinBox*>(&object);
}

bool onPage(const QWidget& widget) {
  for (const QWidget* above = widget.parentWidget(); above; above = above->parentWidget()) {
    if (above->property(kPageProperty).toBool()) return true;
    if (above->isWindow()) return false;
  }
  return false;
}

class PageWheel final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !setsValueByWheel(*watched)) {
      return false;
    }
    auto& control = static_cast<QWidget&>(*watched);
    if (!onPage(control)) return false;
    if (type == QEvent::Polish) {
      // Scrolling over it leaves the keyboard focus where it was.
      if (control.focusPolicy() == Qt::WheelFocus) control.setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    // Handled but not accepted, the wheel goes on to the control's parents
    // as the window system's wheel does when a widget ignores it.
    event->ignore();
    return true;
  }
};

}  // namespace

void scrollPageOnWheel(QAbstractScrollArea& area) {
  area.setProperty(kPageProperty, true);
  // One filter per application, gone with it.
  static QPointer<PageWheel> filter;
  if (filter) return;
  filter = new PageWheel(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace design

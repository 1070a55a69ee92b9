#include "design/ui_environment.h"

#include <QWidget>

#include <algorithm>

namespace design {
namespace {

const QString kHolderName = QStringLiteral("kelbo-ui-environment");

// Carries a root's values as a child object of the root.
class Holder : public QObject {
 public:
  Holder(QWidget& root, UiEnvironment::Values values) : QObject(&root), values(std::move(values)) {
    setObjectName(kHolderName);
  }
  UiEnvironment::Values values;
};

const Holder* holderOf(const QWidget& widget) {
  return dynamic_cast<const Holder*>(
      widget.findChild<QObject*>(kHolderName, Qt::FindDirectChildrenOnly));
}

}  // namespace

ColorScheme colorSchemeOf(const QPalette& palette) {
  return palette.color(QPalette::Window).lightnessF() < 0.5 ? ColorScheme::dark
                                                            : ColorScheme::light;
}

void UiEnvironment::install(QWidget& root, Values values) {
  delete holderOf(root);
  new Holder(root, std::move(values));
}

UiEnvironment::UiEnvironment(const QWidget& widget)
    : colorScheme_(colorSchemeOf(widget.palette())),
      displayScale_(std::max<qreal>(widget.devicePixelRatioF(), 1)) {
  for (const QWidget* w = &widget; w; w = w->parentWidget()) {
    if (const Holder* holder = holderOf(*w)) {
      values_ = holder->values;
      return;
    }
  }
}

InterfaceLocale UiEnvironment::locale() const {
  if (values_.locale) return *values_.locale;
  if (values_.strings) return values_.strings->locale();
  return InterfaceLocale::system();
}

}  // namespace design

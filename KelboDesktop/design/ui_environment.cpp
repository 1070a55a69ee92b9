#include "design/ui_environment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

#include "design/utf8_text.h"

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

// One GNOME key through gsettings; none where there is no such key or no
// gsettings.
std::optional<bool> gnomeFlag(const QString& schema, const QString& key) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (program.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(program, {QStringLiteral("get"), schema, key});
  if (!process.waitForFinished(2000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    process.kill();
    return std::nullopt;
  }
  const QByteArray answer = process.readAllStandardOutput().trimmed();
  if (answer == "true") return true;
  if (answer == "false") return false;
  return std::nullopt;
}

}  // namespace

Accessibility& Accessibility::shared() {
  static Accessibility* instance = new Accessibility;  // lives as long as the process
  return *instance;
}

void Accessibility::setSettings(AccessibilitySettings settings) {
  if (settings == settings_) return;
  settings_ = settings;
  emit changed();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
  }
}

void Accessibility::loadFromDesktop() {
  AccessibilitySettings settings;
  const QString interface = QStringLiteral("org.gnome.desktop.interface");
  settings.reduceMotion = gnomeFlag(interface, QStringLiteral("enable-animations")) == false;
  // Newer GNOME keeps high contrast among the accessibility settings.
  std::optional<bool> contrast = gnomeFlag(QStringLiteral("org.gnome.desktop.a11y.interface"),
                                           QStringLiteral("high-contrast"));
  if (!contrast) contrast = gnomeFlag(interface, QStringLiteral("high-contrast"));
  settings.increasedContrast = contrast == true;
  setSettings(settings);
}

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
      displayScale_(std::max<qreal>(widget.devicePixelRatioF(), 1)),
      accessibility_(Accessibility::shared().settings()),
      controlActive_(widget.isActiveWindow()),
      enabled_(widget.isEnabled()) {
  for (const QWidget* w = &widget; w; w = w->parentWidget()) {
    if (const Holder* holder = holderOf(*w)) {
      values_ = holder->values;
      break;
    }
  }
  if (values_.windowActive) controlActive_ = *values_.windowActive;
}

void UiEnvironment::openUrl(const QUrl& url) const {
  if (values_.openUrl && values_.openUrl(url) == OpenUrlResult::handled) return;
  QDesktopServices::openUrl(url);
}

InterfaceLocale UiEnvironment::locale() const {
  if (values_.locale) return *values_.locale;
  if (values_.strings) return values_.strings->locale();
  return InterfaceLocale::system();
}

QString copyText(const QWidget& widget, CopyKey key) {
  if (const auto* strings = UiEnvironment(widget).strings()) return strings->text(key);
  return toQString(rawValue(key));
}

}  // namespace design

#include "design/ui_environment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>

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

// How long one gsettings answer may take; a slower one counts as none.
// Nothing waits for it, and a session that is starting (the program among
// its autostarted programs) can take seconds to start one more process.
constexpr int kGsettingsLimitMS = 15000;

// One GNOME key through gsettings, read without waiting for it: `answer`
// gets the flag, or none where there is no such key or no gsettings. The
// process belongs to `owner` and is not answered once `owner` is gone.
void readGnomeFlag(QObject& owner, const QString& schema, const QString& key,
                   std::function<void(std::optional<bool>)> answer) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (program.isEmpty()) return answer(std::nullopt);
  auto* process = new QProcess(&owner);
  QObject::connect(process, &QProcess::finished, &owner,
                   [process, answer](int code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     const QByteArray text = process->readAllStandardOutput().trimmed();
                     const bool read = status == QProcess::NormalExit && code == 0;
                     if (read && text == "true") return answer(true);
                     if (read && text == "false") return answer(false);
                     answer(std::nullopt);
                   });
  QObject::connect(process, &QProcess::errorOccurred, &owner,
                   [process, answer](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     process->deleteLater();
                     answer(std::nullopt);
                   });
  QTimer::singleShot(kGsettingsLimitMS, process, [process] { process->kill(); });
  process->start(program, {QStringLiteral("get"), schema, key});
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

// The launch does not wait for the answers: each gsettings run costs tens
// of milliseconds, and only the main window's motion and contrast follow
// them, repainted when they arrive.
void Accessibility::loadFromDesktop() {
  const QString interface = QStringLiteral("org.gnome.desktop.interface");
  readGnomeFlag(*this, interface, QStringLiteral("enable-animations"),
                [this, interface](std::optional<bool> animations) {
                  const bool reduceMotion = animations == false;
                  const auto apply = [this, reduceMotion](std::optional<bool> contrast) {
                    setSettings({.reduceMotion = reduceMotion,
                                 .reduceTransparency = false,
                                 .increasedContrast = contrast == true});
                  };
                  // Newer GNOME keeps high contrast among the accessibility
                  // settings.
                  readGnomeFlag(*this, QStringLiteral("org.gnome.desktop.a11y.interface"),
                                QStringLiteral("high-contrast"),
                                [this, interface, apply](std::optional<bool> contrast) {
                                  if (contrast) return apply(contrast);
                                  readGnomeFlag(*this, interface, QStringLiteral("high-contrast"),
                                                apply);
                                });
                });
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

QString productName(const QWidget& widget) {
  if (const app_base::AppConfiguration* configuration = UiEnvironment(widget).appConfiguration()) {
    return QString::fromStdString(configuration->displayName);
  }
  return widget.window()->windowTitle();
}

}  // namespace design

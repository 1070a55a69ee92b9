// What a window hands down to every widget inside it, as a view hierarchy's
// environment does: the texts (the application's AppLocalization), the
// build configuration, the locale; and, derived from the widget itself, its
// colour scheme and display scale. A window's root installs the values; a
// widget reads them by walking up its parent chain to the nearest widget
// that has them. Under no such widget it gets the defaults: no texts, no
// configuration, the system's locale.
//
// It also carries the desktop's accessibility settings (one set for the
// process, held by Accessibility), whether the widget's window is the active
// one, whether the widget is enabled, and the open-URL action a container may
// replace.
//
// GUI thread only. A UiEnvironment is a snapshot, read when it is made.
#pragma once

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app-base/app_configuration.h"
#include "design/app_localization.h"
#include "design/interface_locale.h"

class QWidget;

namespace design {

enum class ColorScheme { light, dark };

// Dark when the window colour's lightness is below one half.
ColorScheme colorSchemeOf(const QPalette& palette);

struct AccessibilitySettings {
  bool reduceMotion = false;
  bool reduceTransparency = false;
  bool increasedContrast = false;

  bool operator==(const AccessibilitySettings&) const = default;
};

// The desktop's accessibility settings, one set for the process: off until
// loadFromDesktop() reads them or a setter changes them. A change repaints
// every widget and is announced by `changed`. GUI thread only.
class Accessibility : public QObject {
  Q_OBJECT

 public:
  static Accessibility& shared();

  AccessibilitySettings settings() const { return settings_; }
  void setSettings(AccessibilitySettings settings);

  // GNOME's "enable-animations" (off means reduce motion) and
  // "high-contrast" (increased contrast), read through gsettings when the
  // desktop has them; the desktop has no setting to reduce transparency.
  // Returns at once: the settings change when the answers are in.
  void loadFromDesktop();

 signals:
  void changed();

 private:
  AccessibilitySettings settings_;
};

// What a container does with a URL to open: handle it alone, or hand it on
// to the system's action.
enum class OpenUrlResult { handled, systemAction };
using OpenUrlHandler = std::function<OpenUrlResult(const QUrl&)>;

class UiEnvironment {
 public:
  // What a root sets.
  struct Values {
    QPointer<AppLocalization> strings = {};
    std::shared_ptr<const app_base::AppConfiguration> appConfiguration = {};
    // None: the locale of `strings` (so it follows the interface language),
    // or the system's without them.
    std::optional<InterfaceLocale> locale = {};
    // None: the system opens every URL (QDesktopServices::openUrl).
    OpenUrlHandler openUrl = {};
    // None: whether the widget's window is the active window. Set, it pins
    // the window's state (a preview that shows the inactive look).
    std::optional<bool> windowActive = {};
  };

  // Sets `values` for `root` and every widget below it, replacing any set
  // there before.
  static void install(QWidget& root, Values values);

  // The environment `widget` sees now.
  explicit UiEnvironment(const QWidget& widget);

  AppLocalization* strings() const { return values_.strings.data(); }
  const app_base::AppConfiguration* appConfiguration() const {
    return values_.appConfiguration.get();
  }
  InterfaceLocale locale() const;
  ColorScheme colorScheme() const { return colorScheme_; }
  // Device pixels per point, at least 1.
  qreal displayScale() const { return displayScale_; }

  AccessibilitySettings accessibility() const { return accessibility_; }
  bool reduceMotion() const { return accessibility_.reduceMotion; }
  bool reduceTransparency() const { return accessibility_.reduceTransparency; }
  bool increasedContrast() const { return accessibility_.increasedContrast; }
  // The control-active state: the widget's window is the active window.
  bool controlActive() const { return controlActive_; }
  bool isEnabled() const { return enabled_; }

  // Hands `url` to the nearest root's handler, then, unless it handled it,
  // to the system.
  void openUrl(const QUrl& url) const;

 private:
  Values values_;
  ColorScheme colorScheme_;
  qreal displayScale_;
  AccessibilitySettings accessibility_;
  bool controlActive_;
  bool enabled_;
};

// The interface text of `key` as `widget`'s window provides it: the key's
// own name under no window that sets texts.
QString copyText(const QWidget& widget, CopyKey key);

// The product's name as the main window's title shows it, for the title of
// a window of its own (untitled, a window is titled with the executable's
// name): the configuration's display name, else the title of `widget`'s
// window.
QString productName(const QWidget& widget);

}  // namespace design

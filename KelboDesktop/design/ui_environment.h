// What a window hands down to every widget inside it, as a view hierarchy's
// environment does: the texts (the application's AppLocalization), the
// build configuration, the locale; and, derived from the widget itself, its
// colour scheme and display scale. A window's root installs the values; a
// widget reads them by walking up its parent chain to the nearest widget
// that has them. Under no such widget it gets the defaults: no texts, no
// configuration, the system's locale.
//
// GUI thread only. A UiEnvironment is a snapshot, read when it is made.
#pragma once

#include <QPalette>
#include <QPointer>

#include <memory>
#include <optional>

#include "design/app_localization.h"
#include "design/interface_locale.h"
#include "startup/app_configuration.h"

class QWidget;

namespace design {

enum class ColorScheme { light, dark };

// Dark when the window colour's lightness is below one half.
ColorScheme colorSchemeOf(const QPalette& palette);

class UiEnvironment {
 public:
  // What a root sets.
  struct Values {
    QPointer<AppLocalization> strings;
    std::shared_ptr<const startup::AppConfiguration> appConfiguration;
    // None: the locale of `strings` (so it follows the interface language),
    // or the system's without them.
    std::optional<InterfaceLocale> locale;
  };

  // Sets `values` for `root` and every widget below it, replacing any set
  // there before.
  static void install(QWidget& root, Values values);

  // The environment `widget` sees now.
  explicit UiEnvironment(const QWidget& widget);

  AppLocalization* strings() const { return values_.strings.data(); }
  const startup::AppConfiguration* appConfiguration() const {
    return values_.appConfiguration.get();
  }
  InterfaceLocale locale() const;
  ColorScheme colorScheme() const { return colorScheme_; }
  // Device pixels per point, at least 1.
  qreal displayScale() const { return displayScale_; }

 private:
  Values values_;
  ColorScheme colorScheme_;
  qreal displayScale_;
};

}  // namespace design

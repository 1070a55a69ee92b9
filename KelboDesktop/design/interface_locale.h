// The locale of an interface language: its identifier is the language's
// bundle name ("zh-Hant", never Qt's "zh_TW"), and `formatting` is the
// matching QLocale for numbers, dates and upper-casing. A plain value; any
// thread.
#pragma once

#include <QLocale>
#include <QString>

#include "design/app_language.h"

namespace design {

struct InterfaceLocale {
  QString identifier;
  QLocale formatting;

  static InterfaceLocale of(AppLanguage language);
  // The system's locale, for views under no window that set one.
  static InterfaceLocale system();

  bool operator==(const InterfaceLocale&) const = default;
};

}  // namespace design

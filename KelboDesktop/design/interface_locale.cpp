/*
 * Pairs an identifier with a QLocale: of() makes the locale from the bundle name, system() takes
 * the identifier from the system's locale.
 */
#include "design/interface_locale.h"

namespace design {

InterfaceLocale InterfaceLocale::of(AppLanguage language) {
  const QString name = QString::fromUtf8(language.bundleName().data(),
                                         static_cast<qsizetype>(language.bundleName().size()));
  return {name, QLocale(name)};
}

InterfaceLocale InterfaceLocale::system() {
  const QLocale locale = QLocale::system();
  return {locale.bcp47Name(), locale};
}

}  // namespace design

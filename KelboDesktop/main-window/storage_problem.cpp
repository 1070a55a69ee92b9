/*
 * Picks one of two sentences and fills in its placeholders, adding an amount just when space is
 * short.
 */
#include "main-window/storage_problem.h"

#include "design/app_localization.h"
#include "design/placeholders.h"
#include "design/ui_environment.h"
#include "main-window/companion_controls.h"
#include "main-window/companion_settings_text.h"

namespace main_window {

QString storageProblemText(const QWidget& widget, const StorageProblem& problem) {
  using design::CopyKey;
  const QString text =
      homeText(widget, problem.readOnly ? CopyKey::storageReadOnly : CopyKey::storageSpaceNeeded);
  QHash<QString, QString> arguments{{QStringLiteral("folder"), problem.folder}};
  if (!problem.readOnly) {
    const design::AppLocalization* strings = design::UiEnvironment(widget).strings();
    // Rounded up, so that the amount shown is not less than what is needed. Without strings in the
    // environment the system's locale formats it.
    arguments.insert(QStringLiteral("amount"),
                     byteCountText(problem.neededBytes,
                                   strings ? strings->locale() : design::InterfaceLocale::system(),
                                   ByteRounding::up));
  }
  // If filling fails, the sentence is shown with its placeholders left in.
  return design::fillPlaceholders(text, arguments).value_or(text);
}

}  // namespace main_window

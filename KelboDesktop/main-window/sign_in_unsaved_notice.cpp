/*
 * Builds the warning box with the text for the cause and a single close button, and leaves showing
 * it to the caller.
 */
#include "main-window/sign_in_unsaved_notice.h"

namespace main_window {

QMessageBox* signInUnsavedNotice(const design::AppLocalization& strings,
                                 platform::files::WriteRefusal cause) {
  // A cause other than readOnly reads as a full disk.
  const auto key = cause == platform::files::WriteRefusal::readOnly
                       ? design::CopyKey::signInUnsavedReadOnly
                       : design::CopyKey::signInUnsavedFull;
  auto* notice = new QMessageBox(QMessageBox::Warning, QString(), strings.text(key));
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->setModal(false);
  notice->addButton(strings.text(design::CopyKey::close), QMessageBox::AcceptRole);
  return notice;
}

}  // namespace main_window

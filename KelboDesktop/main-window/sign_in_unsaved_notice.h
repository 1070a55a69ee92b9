// The message that tells the user, once a run, that the sign-in could not
// be stored because the disk of the secret store is full or read-only: the
// user stays signed in until quitting, and it is stored once the disk takes
// writes. A window of its own, not modal: nothing waits for an answer. GUI
// thread only.
#pragma once

#include <QMessageBox>

#include "design/app_localization.h"
#include "platform/files/write_probe.h"

namespace main_window {

// A new message box, deleted when closed; the caller shows it.
QMessageBox* signInUnsavedNotice(const design::AppLocalization& strings,
                                 platform::files::WriteRefusal cause);

}  // namespace main_window

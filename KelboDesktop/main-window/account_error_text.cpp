/*
 * Turns an account error into the key of its text through a switch with one case for each error it
 * handles and a general sign-in failure after it.
 */
#include "main-window/account_error_text.h"

namespace main_window {

design::CopyKey errorKey(account::AccountError error) {
  using account::AccountError;
  using design::CopyKey;
  switch (error) {
    case AccountError::signInUnavailable:
      return CopyKey::loginUnavailable;
    case AccountError::signInTimedOut:
      return CopyKey::loginTimedOut;
    case AccountError::signInFailed:
      return CopyKey::loginFailed;
    case AccountError::credentialStorageFailed:
      return CopyKey::credentialStorageError;
    case AccountError::signedOutLocallyOnly:
      return CopyKey::logoutLocalOnly;
    case AccountError::sessionExpired:
      return CopyKey::sessionExpired;
  }
  // Reached by a value that matches no case. Leaving out a default label lets compilers warn when
  // an enumerator has no case.
  return CopyKey::loginFailed;
}

}  // namespace main_window
